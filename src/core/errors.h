// The three exception classes of the downloader and the helpers that throw them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error_codes.h"

namespace qlmrdl {

// Every numbered failure ("code 305", from its ErrorCode) and the few texts without a number.
// `detail` says what the code alone does not (which file, the system's reason), for a console
// or a log; the window shows the code only.
class DlException : public std::runtime_error {
 public:
  explicit DlException(ErrorCode code, std::string detail = {})
      : std::runtime_error(CodeText(code)), code_(code), detail_(std::move(detail)) {}
  // A failure told by its text alone; its code is kNone.
  explicit DlException(const std::string& text, std::string detail = {})
      : std::runtime_error(text), detail_(std::move(detail)) {}

  ErrorCode code() const { return code_; }
  const std::string& detail() const { return detail_; }

 private:
  ErrorCode code_ = ErrorCode::kNone;
  std::string detail_;
};

// A file the job writes is held by another program: a later run can get past it.
class FileInUseException : public DlException {
 public:
  using DlException::DlException;
};

// Not a DlException on purpose: handlers for ordinary failures must let it pass.
class CancelledException : public std::runtime_error {
 public:
  CancelledException() : std::runtime_error("cancelled by user") {}
};

// Both counts are 0 when the full disk was met while writing rather than predicted.
class DiskFullException : public std::runtime_error {
 public:
  DiskFullException(uint64_t required, uint64_t available)
      : std::runtime_error("disk full"), requiredBytes(required), availableBytes(available) {}

  uint64_t requiredBytes;
  uint64_t availableBytes;
};

// What an earlier run left does not fit this one (a checkpoint, a file begun, a part on the
// server): the job starts over rather than mixing the two. Not a failure the user sees.
class CannotContinue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowError(ErrorCode code);
// For the few failures without a number ("failed to create directory: ..." and the like).
[[noreturn]] void ThrowError(const std::string& text);
[[noreturn]] void ThrowCancelled();
[[noreturn]] void ThrowDiskFull(uint64_t requiredBytes, uint64_t availableBytes);

// systemText with trailing CR/LF removed, then " (<tag>=<number>)".
std::string FormatSystemError(std::string_view systemText, std::string_view tag, uint32_t number);

// The system's message for an error number plus the " (errno=N)" suffix on this platform.
std::string DescribeSystemError(uint32_t number);

// Throws DlException with text + ": " + DescribeSystemError(number).
[[noreturn]] void ThrowSystemError(const std::string& text, uint32_t number);

#ifdef _WIN32
// The names Windows code knows these by; there the suffix reads " (win32=N)".
inline std::string DescribeWin32Error(uint32_t number) {
  return DescribeSystemError(number);
}
[[noreturn]] inline void ThrowWin32Error(const std::string& text, uint32_t number) {
  ThrowSystemError(text, number);
}
#endif

}  // namespace qlmrdl
