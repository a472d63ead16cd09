/*
 * Starts a program through the shell, then finds its main window by process id and brings it to
 * the front. Start keeps the process handle in the object until destruction and gives out the pid,
 * which the caller passes to ActivateWindowOf. Clock, sleep and message box are thin wrappers, so
 * that the waiting logic can run on a fake.
 */
#include "ui/win32/launch_win32.h"

#include <shellapi.h>

namespace qlmrdl::win32 {

namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// The setup program's first window that a person would call its main window.
BOOL CALLBACK TestWindow(HWND window, LPARAM state) {
  // TRUE asks for the next window and FALSE stops the enumeration, so the first match is kept.
  auto* search = reinterpret_cast<WindowSearch*>(state);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr ||
      GetWindowTextLengthW(window) < 1)
    return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

Win32LaunchServices::~Win32LaunchServices() {
  if (process_ != nullptr)
    CloseHandle(process_);  // the setup program runs on
}

bool Win32LaunchServices::Exists(const std::u16string& path) {
  return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool Win32LaunchServices::Start(const std::u16string& target, const std::u16string& workingDir,
                                int64_t& pid, int& error) {
  AllowSetForegroundWindow(ASFW_ANY);
  SHELLEXECUTEINFOW launch{};
  // The shell checks this size to tell which version of the structure it was given.
  launch.cbSize = sizeof launch;
  // The first flag makes the shell return the process handle; the second makes it finish the
  // launch before returning.
  launch.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  launch.hwnd = owner_;
  launch.lpVerb = L"open";
  launch.lpFile = Wide(target);
  launch.lpDirectory = Wide(workingDir);
  launch.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&launch)) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  AllowSetForegroundWindow(ASFW_ANY);
  process_ = launch.hProcess;
  // The shell can succeed without handing back a process; pid 0 tells the caller so.
  pid = process_ != nullptr ? GetProcessId(process_) : 0;
  return true;
}

bool Win32LaunchServices::ActivateWindowOf(int64_t pid) {
  WindowSearch search{static_cast<DWORD>(pid), nullptr};
  // EnumWindows also returns FALSE when the callback stops it, so the result is read from the
  // search state.
  EnumWindows(&TestWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr)
    return false;
  // A minimised window has to be restored before it can be seen in front.
  ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
  BringWindowToTop(search.found);
  return true;
}

void Win32LaunchServices::Warn(const std::u16string& text) {
  MessageBoxW(owner_, Wide(text), L"QLMRDownloader", MB_OK | MB_ICONWARNING);
}

uint64_t Win32LaunchServices::NowMs() {
  return GetTickCount64();
}

void Win32LaunchServices::SleepMs(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace qlmrdl::win32
