// Prints the version block of a program as Windows reads it (GetFileVersionInfoW), one
// "name: value" line per field, so that a test can check what Explorer would show.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

void PrintString(const std::vector<char>& block, const wchar_t* name) {
  wchar_t path[128];
  // The block is keyed by language and code page: 0409 is US English, 04b0 is 1200, Unicode.
  // Strings stored under another pair are reported as missing.
  swprintf(path, 128, L"\\StringFileInfo\\040904b0\\%ls", name);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) && length > 0)
    std::printf("%ls: %ls\n", name, value);
  else
    std::printf("%ls: (missing)\n", name);
}

}  // namespace

// Exits with 2 on wrong usage and 1 when there is no version block. A missing string is printed
// but still exits with 0, so the caller has to read the output.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_probe PROGRAM.exe\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, block.data())) {
    std::printf("no version block (win32=%lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      fixed != nullptr) {
    std::printf("fixed: %u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)});
  }
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName", L"FileDescription",
                              L"OriginalFilename"}) {
    // PrintString looks the value up inside block, so block must outlive these calls.
    PrintString(block, name);
  }
  return 0;
}
