#include "core/errors.h"

#include <cstdio>

#include "core/system_error.h"

namespace qlmrdl {

void ThrowError(ErrorCode code) {
  throw DlException(code);
}

void ThrowError(const std::string& text) {
  throw DlException(text);
}

void ThrowCancelled() {
  throw CancelledException();
}

void ThrowDiskFull(uint64_t requiredBytes, uint64_t availableBytes) {
  throw DiskFullException(requiredBytes, availableBytes);
}

std::string FormatSystemError(std::string_view systemText, std::string_view tag, uint32_t number) {
  while (!systemText.empty() && (systemText.back() == '\r' || systemText.back() == '\n')) {
    systemText.remove_suffix(1);
  }
  // With a five-letter tag and a ten-digit number the suffix takes 19 characters plus the
  // terminator; snprintf would cut a much longer tag.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " (%.*s=%lu)", static_cast<int>(tag.size()), tag.data(),
                static_cast<unsigned long>(number));
  std::string text(systemText);
  text += suffix;
  return text;
}

std::string DescribeSystemError(uint32_t number) {
  return FormatSystemError(SystemMessage(number), kSystemErrorTag, number);
}

void ThrowSystemError(const std::string& text, uint32_t number) {
  throw DlException(text + ": " + DescribeSystemError(number));
}

}  // namespace qlmrdl
