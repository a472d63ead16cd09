#include "command_line.h"

#include <cstdio>
#include <cstdlib>

#include "version.h"

namespace qlmrdl::cli {

void PrintVersion(std::string_view name) {
  std::printf("%.*s (QLMR Downloader) %s\n", static_cast<int>(name.size()), name.data(),
              build::kVersion);
}

void Refuse(std::string_view name, std::string_view problem) {
  std::fprintf(stderr, "%.*s: %.*s (see '%.*s --help')\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(name.size()), name.data());
  std::exit(2);
}

bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

}  // namespace qlmrdl::cli
