// Starting the setup program and finding its window, on Linux with X11.
#pragma once

#include "app/installer_launch.h"

namespace qlmrdl::gtk {

class PosixLaunchServices : public LaunchServices {
 public:
  explicit PosixLaunchServices(void* ownerWindow) : owner_(ownerWindow) {}

  bool Exists(const std::u16string& path) override;
  // Runs the target itself when it is executable, otherwise hands it to xdg-open.
  bool Start(const std::u16string& target, const std::u16string& workingDir, int64_t& pid,
             int& error) override;
  bool ActivateWindowOf(int64_t pid) override;
  bool CanFindWindows() override;
  void Warn(const std::u16string& text) override;
  uint64_t NowMs() override;
  void SleepMs(int milliseconds) override;

 private:
  void* owner_;
};

}  // namespace qlmrdl::gtk
