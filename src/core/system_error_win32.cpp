/*
 * Fetches Windows' message for an error number and returns it as UTF-8 without trailing line ends.
 */
#include <windows.h>

#include "core/system_error.h"
#include "core/text.h"

namespace qlmrdl {

const char kSystemErrorTag[] = "win32";

std::string SystemMessage(uint32_t number) {
  wchar_t* message = nullptr;
  // The system allocates the buffer and stores its address in `message`, hence the cast and the
  // LocalFree below. Inserts stay unexpanded because no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, number, 0x0400, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::u16string text;
  if (length > 0 && message != nullptr)
    text.assign(reinterpret_cast<const char16_t*>(message), length);
  if (message != nullptr)
    LocalFree(message);
  // The line ends go before conversion; FormatSystemError trims them again, harmlessly.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n'))
    text.pop_back();
  return WideToUtf8(text);
}

}  // namespace qlmrdl
