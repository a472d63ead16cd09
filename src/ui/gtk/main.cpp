// The window program. It takes no arguments and reads no settings: what it needs was fixed
// when it was built.
#include <cstdio>

#include "app/application.h"
#include "app/entry.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "os/instance_lock.h"
#include "ui/gtk/gtk_ui.h"

namespace {

class DesktopStartup : public qlmrdl::StartupServices {
 public:
  bool TakeInstanceLock() override {
    return qlmrdl::os::TakeSessionLock("QLMRDownloader_SingleInstance_EU.lock");
  }
  qlmrdl::PickOutcome PickDestinationFolder(const std::u16string& initialFolder,
                                            std::u16string& chosen) override {
    return qlmrdl::gtk::PickFolderWithGtk(initialFolder, chosen);
  }
  int RunMainWindow(const qlmrdl::DownloaderConfig& config) override {
    qlmrdl::Application app(config);
    if (!qlmrdl::gtk::EnsureGtk())
      qlmrdl::ThrowError("boot failed(1)");
    return qlmrdl::gtk::RunGtkMainWindow(app);
  }
  void ReportStartupFailure(const std::u16string& text) override {
    std::fprintf(stderr, "QLMRDownloader: %s\n", qlmrdl::WideToUtf8(text).c_str());
    qlmrdl::gtk::ShowError(text);
  }
  std::u16string ModuleDirectory() override { return qlmrdl::ModuleDirectory(); }
};

}  // namespace

int main() {
  DesktopStartup startup;
  return qlmrdl::RunEntryPoint(startup, qlmrdl::BuiltInConfig);
}
