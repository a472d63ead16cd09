#include <windows.h>

#include "core/errors.h"
#include "core/paths.h"
#include "os/destination_lock.h"

namespace qlmrdl::os {

DestinationLock::DestinationLock(const std::u16string& folder)
    : path_(ToLongPath(folder + u"\\" + kDestinationLockName)) {
  // Opened without sharing, a file is its own lock; the system deletes it as the handle closes,
  // however the process ends.
  for (int attempt = 1;; ++attempt) {
    HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t*>(path_.c_str()), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
        nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      ThrowError(ErrorCode::kDestinationInUse);
    // A holder's file still being deleted as it lets go refuses access for a moment.
    if (error != ERROR_ACCESS_DENIED || attempt == 5)
      return;
    Sleep(20);
  }
}

DestinationLock::~DestinationLock() {
  if (handle_ != nullptr)
    CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace qlmrdl::os
