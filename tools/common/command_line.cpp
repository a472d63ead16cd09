#include "command_line.h"

#include <algorithm>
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

namespace {

// 67108864 as "64M", so that a refusal reads as the help text writes sizes.
std::string SizeText(uint64_t bytes) {
  for (const auto& [shift, suffix] : {std::pair{30, "G"}, {20, "M"}, {10, "K"}}) {
    if (bytes != 0 && bytes % (uint64_t{1} << shift) == 0)
      return std::to_string(bytes >> shift) + suffix;
  }
  return std::to_string(bytes);
}

}  // namespace

uint64_t CommandLine::NumberValue(uint64_t least, uint64_t most, bool sizeSuffixes) {
  const std::string& text = Value();
  const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string suffix = text.substr(digits);
  const int shift = suffix.empty()                   ? 0
                    : !sizeSuffixes                  ? -1
                    : suffix == "K" || suffix == "k" ? 10
                    : suffix == "M" || suffix == "m" ? 20
                    : suffix == "G" || suffix == "g" ? 30
                                                     : -1;
  // Twelve digits are far beyond any sensible value and keep the shift from overflowing.
  uint64_t value = 0;
  const bool wellFormed = digits > 0 && digits <= 12 && shift >= 0;
  if (wellFormed)
    value = std::stoull(text.substr(0, digits)) << shift;
  if (!wellFormed || value < least || value > most) {
    const auto show = [&](uint64_t n) { return sizeSuffixes ? SizeText(n) : std::to_string(n); };
    const std::string range = most == UINT64_MAX ? "of at least " + show(least)
                                                 : "from " + show(least) + " to " + show(most);
    Refuse(option_ + " needs a " + (sizeSuffixes ? "size " : "number ") + range + ", not '" + text +
           "'");
  }
  return value;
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
