/*
 * Walks the arguments once, left to right, handing options back to the caller and setting operands
 * aside for the end. The caller loops on NextOption, takes an option's argument with Value before
 * asking for the next option, and calls Operands only after NextOption has returned nothing, since
 * operands not yet reached are not counted. A refused line ends the process with status 2.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "version.h"

namespace qlmrdl::cli {

void PrintVersion(std::string_view name) {
  // A string_view need not end in a null, so the precision bounds the read.
  std::printf("%.*s (QLMR Downloader) %s\n", static_cast<int>(name.size()), name.data(),
              build::kVersion);
}

void Refuse(std::string_view name, std::string_view problem) {
  std::fprintf(stderr, "%.*s: %.*s (see '%.*s --help')\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(name.size()), name.data());
  std::exit(2);
}

CommandLine::CommandLine(std::string name, std::string help, std::vector<std::string> args)
    : name_(std::move(name)), help_(std::move(help)), args_(std::move(args)) {}

std::optional<std::string> CommandLine::NextOption() {
  while (next_ < args_.size()) {
    const std::string& arg = args_[next_++];
    // "-" alone is a name (standard input, by custom), not an option.
    if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
      operands_.push_back(arg);
    } else if (arg == "--") {
      optionsEnded_ = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(help_.c_str(), stdout);
      std::exit(0);
    } else if (arg == "--version") {
      PrintVersion(name_);
      std::exit(0);
    } else {
      option_ = arg;
      return arg;
    }
  }
  return std::nullopt;
}

const std::string& CommandLine::Value() {
  if (next_ >= args_.size())
    Refuse("option " + option_ + " needs a value");
  // Taken as it stands, even with a leading dash: after "--ca-file --continue" the value is
  // "--continue".
  return args_[next_++];
}

std::vector<std::string> CommandLine::Operands(size_t count, std::string_view whatIsRequired) {
  if (operands_.size() < count)
    Refuse(whatIsRequired);
  if (operands_.size() > count)
    Refuse("too many arguments: " + operands_[count]);
  return operands_;
}

void CommandLine::Refuse(std::string_view problem) const {
  cli::Refuse(name_, problem);
}

}  // namespace qlmrdl::cli
