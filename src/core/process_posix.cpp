/*
 * Asks the system for the current directory and the executable's path, and returns both as UTF-16,
 * or empty on failure.
 */
#include <limits.h>
#include <unistd.h>

#include <string>

#include "core/process.h"
#include "core/text.h"

namespace qlmrdl {

std::u16string CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return {};
    buffer.resize(buffer.size() * 2);
  }
  return Utf8ToWide(buffer.c_str());
}

std::u16string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer
  // counts as cut off.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
    return {};
  buffer.resize(static_cast<size_t>(n));
  return Utf8ToWide(buffer);
}

}  // namespace qlmrdl
