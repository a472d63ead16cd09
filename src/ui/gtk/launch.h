// Starting the setup program and finding its window, on Linux with X11.
#pragma once

#include "app/installer_launch.h"

namespace qlmrdl::gtk {

class PosixLaunchServices : public LaunchServices {
 public:
  // How long a start through the opener waits for its verdict.
  static constexpr int kOpenerWaitMs = 5000;

  explicit PosixLaunchServices(void* ownerWindow, int openerWaitMs = kOpenerWaitMs)
      : owner_(ownerWindow), openerWaitMs_(openerWaitMs) {}

  bool Exists(const std::u16string& path) override;
  // Runs the target itself when it is executable, otherwise hands it to xdg-open and waits up
  // to openerWaitMs for its verdict: a non-zero exit status is the failure's number.
  bool Start(const std::u16string& target, const std::u16string& workingDir, int64_t& pid,
             int& error) override;
  bool ActivateWindowOf(int64_t pid) override;
  bool CanFindWindows() override;
  void Warn(const std::u16string& text) override;
  uint64_t NowMs() override;
  void SleepMs(int milliseconds) override;

 private:
  void* owner_;
  int openerWaitMs_;
};

}  // namespace qlmrdl::gtk
