#include "app/entry.h"

#include <exception>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace qlmrdl {

int RunEntryPoint(StartupServices& services, const std::function<DownloaderConfig()>& makeConfig) {
  if (!services.TakeInstanceLock())
    return 0;  // another instance runs: leave without a word
  DownloaderConfig config;
  try {
    config = makeConfig();
    if (config.job.manifestUrl.empty())
      ThrowError(ErrorCode::kNoManifestUrl);
    if (config.job.destinationDir.empty())
      ThrowError(ErrorCode::kNoDestination);
    const std::u16string moduleDirectory = services.ModuleDirectory();
    config.job.destinationDir = ResolveFrom(config.job.destinationDir, moduleDirectory);

    std::u16string chosen;
    switch (services.PickDestinationFolder(moduleDirectory, chosen)) {
      case PickOutcome::PickCancelled:
        return 0;
      case PickOutcome::Picked:
        // Always a folder of our own inside the chosen one, never the chosen folder itself.
        config.job.destinationDir =
            FullPath(FullPath(chosen) + kPathSeparator + kDefaultDestination);
        break;
      case PickOutcome::PickFailed:
        break;
    }
  } catch (const std::exception& e) {
    services.ReportStartupFailure(Utf8ToWide(e.what()));
    return 1;
  }
  try {
    return services.RunMainWindow(config);
  } catch (const std::exception& e) {
    services.ReportStartupFailure(Utf8ToWide(e.what()));
    return 1;
  }
}

}  // namespace qlmrdl
