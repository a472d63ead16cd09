// After a successful job: start the extracted setup program and bring its first window to the
// front. Runs on the window's thread.
#pragma once

#include <cstdint>
#include <string>

namespace qlmrdl {

class LaunchServices {
 public:
  virtual ~LaunchServices() = default;
  virtual bool Exists(const std::u16string& path) = 0;
  // Starts the program with `workingDir` as its directory. False with the system's error
  // number on failure; pid 0 when the start handed no process back.
  virtual bool Start(const std::u16string& target, const std::u16string& workingDir, int64_t& pid,
                     int& error) = 0;
  // Looks once for the process's first visible, unowned, titled top-level window and, when
  // there is one, restores, activates and raises it.
  virtual bool ActivateWindowOf(int64_t pid) = 0;
  // False where windows of other programs cannot be looked up; the wait is then skipped.
  virtual bool CanFindWindows() = 0;
  virtual void Warn(const std::u16string& text) = 0;  // modal, owned by the main window
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(int milliseconds) = 0;
};

// destinationDir, a separator unless it ends in one, and "QLMRSetup.exe".
std::u16string LaunchTarget(const std::u16string& destinationDir);

// True when the setup program was started, whether or not its window was found.
bool LaunchInstaller(LaunchServices& services, const std::u16string& destinationDir);

}  // namespace qlmrdl
