// Start-up: one instance per session, the configuration, the destination, then the window.
#pragma once

#include <functional>
#include <string>

#include "app/config.h"

namespace qlmrdl {

enum class PickOutcome : int { Picked = 0, PickCancelled = 1, PickFailed = 2 };

// What start-up needs from the platform; the real one is in the window program, tests fake it.
class StartupServices {
 public:
  virtual ~StartupServices() = default;
  // False when another instance of this session holds the lock.
  virtual bool TakeInstanceLock() = 0;
  virtual PickOutcome PickDestinationFolder(const std::u16string& initialFolder,
                                            std::u16string& chosen) = 0;
  // Runs the main window to its end and returns its exit code; may throw.
  virtual int RunMainWindow(const DownloaderConfig& config) = 0;
  // Tells the user why the program ends with exit code 1.
  virtual void ReportStartupFailure(const std::u16string& text) = 0;
  virtual std::u16string ModuleDirectory() = 0;
};

// The process exit code. The configuration is made (`makeConfig`) once the instance lock is
// taken, inside the same guard as the rest of the start-up.
int RunEntryPoint(StartupServices& services, const std::function<DownloaderConfig()>& makeConfig);

}  // namespace qlmrdl
