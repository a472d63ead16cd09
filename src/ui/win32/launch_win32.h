// Starting the setup program through the shell and handing it the foreground.
#pragma once

#include <windows.h>

#include "app/installer_launch.h"

namespace qlmrdl::win32 {

// Lives for one hand-off; the process handle of the started program is closed on destruction.
class Win32LaunchServices final : public LaunchServices {
 public:
  explicit Win32LaunchServices(HWND owner) : owner_(owner) {}
  ~Win32LaunchServices() override;
  Win32LaunchServices(const Win32LaunchServices&) = delete;
  Win32LaunchServices& operator=(const Win32LaunchServices&) = delete;

  bool Exists(const std::u16string& path) override;
  bool Start(const std::u16string& target, const std::u16string& workingDir, int64_t& pid,
             int& error) override;
  bool ActivateWindowOf(int64_t pid) override;
  bool CanFindWindows() override { return true; }
  void Warn(const std::u16string& text) override;
  uint64_t NowMs() override;
  void SleepMs(int milliseconds) override;

 private:
  HWND owner_;
  HANDLE process_ = nullptr;
};

}  // namespace qlmrdl::win32
