#include <windows.h>

#include "core/text.h"
#include "os/instance_lock.h"

namespace qlmrdl::os {

bool TakeSessionLock(const std::string& name) {
  // "Local\" puts the mutex in this logon session's namespace. The handle is never closed, so
  // the system releases the mutex however the process ends.
  const std::u16string mutexName = u"Local\\" + Utf8ToWide(name);
  CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(mutexName.c_str()));
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace qlmrdl::os
