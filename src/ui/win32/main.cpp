// The Windows window program. It takes no arguments and reads no settings: what it needs was
// fixed when it was built.
#include <windows.h>

#include "app/entry.h"
#include "core/paths.h"
#include "os/instance_lock.h"
#include "ui/win32/folder_picker.h"
#include "ui/win32/main_window.h"

namespace {

class Win32Startup final : public qlmrdl::StartupServices {
 public:
  explicit Win32Startup(HINSTANCE instance) : instance_(instance) {}

  bool TakeInstanceLock() override {
    // "Local\QLMRDownloader_SingleInstance_EU", held until the process ends.
    return qlmrdl::os::TakeSessionLock("QLMRDownloader_SingleInstance_EU");
  }
  qlmrdl::PickOutcome PickDestinationFolder(const std::u16string& initialFolder,
                                            std::u16string& chosen) override {
    return qlmrdl::win32::PickDestinationFolder(initialFolder, chosen);
  }
  int RunMainWindow(const qlmrdl::DownloaderConfig& config) override {
    return qlmrdl::win32::RunMainWindow(instance_, config);
  }
  void ReportStartupFailure(const std::u16string& text) override {
    // No window exists at this point (or no longer): an unowned box says why the program ends.
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"QLMRDownloader",
                MB_OK | MB_ICONERROR);
  }
  std::u16string ModuleDirectory() override { return qlmrdl::ModuleDirectory(); }

 private:
  HINSTANCE instance_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  Win32Startup startup(instance);
  return qlmrdl::RunEntryPoint(startup, qlmrdl::BuiltInConfig);
}
