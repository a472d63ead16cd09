#include <windows.h>

#include "core/process.h"

namespace qlmrdl {

std::u16string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0)
    return {};
  std::u16string buffer(needed, u'\0');
  const DWORD got = GetCurrentDirectoryW(needed, reinterpret_cast<wchar_t*>(buffer.data()));
  if (got == 0 || got >= needed)
    return {};
  buffer.resize(got);
  return buffer;
}

std::u16string ExecutablePath() {
  // MAX_PATH units: a longer path counts as unknown, and the program's folder becomes ".".
  wchar_t buffer[MAX_PATH];
  const DWORD got = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (got == 0 || got >= MAX_PATH)
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), got);
}

}  // namespace qlmrdl
