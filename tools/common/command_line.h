// What the command-line tools share: how they read their options, answer --help and
// --version and refuse a bad command line, so that all of them behave the same in scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlmrdl::cli {

// "NAME (QLMR Downloader) VERSION" on standard output.
void PrintVersion(std::string_view name);

// One line on standard error that names the problem and points at --help; exit code 2.
[[noreturn]] void Refuse(std::string_view name, std::string_view problem);

// A command line read option by option. --help and --version answer and end the program
// (exit 0); "--" ends the options; anything else that is not an option is an operand.
class CommandLine {
 public:
  CommandLine(std::string name, std::string help, std::vector<std::string> args);

  // The next option ("--ca-file"), or nothing once the line is read.
  std::optional<std::string> NextOption();
  // The value that follows the option NextOption gave last; refuses the line without one.
  const std::string& Value();
  // The value as a whole number from `least` to `most`; with `sizeSuffixes`, a number of bytes
  // that may end in K, M or G (powers of 1024). Anything else refuses the line.
  uint64_t NumberValue(uint64_t least, uint64_t most, bool sizeSuffixes = false);
  // The operands, when there are exactly `count`; otherwise the line is refused.
  std::vector<std::string> Operands(size_t count, std::string_view whatIsRequired);

  [[noreturn]] void Refuse(std::string_view problem) const;

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> args_;
  size_t next_ = 0;
  bool optionsEnded_ = false;
  std::string option_;
  std::vector<std::string> operands_;
};

}  // namespace qlmrdl::cli
