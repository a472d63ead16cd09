// What the command-line tools share: how they answer --help and --version and how they refuse
// a bad command line, so that all of them behave the same way in scripts.
#pragma once

#include <string>
#include <string_view>

namespace qlmrdl::cli {

// "NAME (QLMR Downloader) VERSION" on standard output.
void PrintVersion(std::string_view name);

// One line on standard error that names the problem and points at --help; exit code 2.
[[noreturn]] void Refuse(std::string_view name, std::string_view problem);

// True for an argument that looks like an option ("-x", "--long"); "-" alone is a name.
bool IsOption(const std::string& arg);

}  // namespace qlmrdl::cli
