#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "console.h"
#include "core/text.h"

namespace qlmrdl::fetch {

namespace {

std::atomic<void (*)()> interruptHandler{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  if (auto handler = interruptHandler.load())
    handler();
  return TRUE;  // handled: the job ends by itself, as after the Cancel button
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  // argv is in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr)
    return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(WideToUtf8(reinterpret_cast<const char16_t*>(wide[i]), wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}

void OnInterrupt(void (*handler)()) {
  interruptHandler = handler;
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

}  // namespace qlmrdl::fetch
