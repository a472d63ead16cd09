/*
 * Starts the installer from the destination folder, then tries for a short while to bring its
 * window forward. A missing or unstartable target gives a warning and false; a window that never
 * shows up still counts as success.
 */
#include "app/installer_launch.h"

#include <string>

#include "core/paths.h"
#include "core/system_error.h"

namespace qlmrdl {

namespace {

constexpr uint64_t kWindowWaitMs = 3000;
constexpr int kWindowPollMs = 100;

}  // namespace

std::u16string LaunchTarget(const std::u16string& destinationDir) {
  std::u16string target = destinationDir;
  // An empty folder gets no separator, which would turn the bare file name into a path from the
  // root.
  if (!target.empty() && target.back() != u'/' && target.back() != u'\\')
    target.push_back(kPathSeparator);
  return target + u"QLMRSetup.exe";
}

bool LaunchInstaller(LaunchServices& services, const std::u16string& destinationDir) {
  const std::u16string target = LaunchTarget(destinationDir);
  if (!services.Exists(ToLongPath(target))) {
    services.Warn(u"Extraction completed, but the launch target could not be found:\n" + target);
    return false;
  }
  int64_t pid = 0;
  int error = 0;
  if (!services.Start(target, destinationDir, pid, error)) {
    const std::string number = std::to_string(error);
    const std::string tag = kSystemErrorTag;
    services.Warn(u"Failed to launch QLMRSetup.exe (" + std::u16string(tag.begin(), tag.end()) +
                  u"=" + std::u16string(number.begin(), number.end()) + u")\n" + target);
    return false;
  }
  if (pid != 0 && services.CanFindWindows()) {
    const uint64_t start = services.NowMs();
    while (!services.ActivateWindowOf(pid)) {
      // Tested only after a failed try, so even a slow start gets one try before the limit ends
      // the wait.
      if (services.NowMs() - start >= kWindowWaitMs)
        break;
      services.SleepMs(kWindowPollMs);
    }
  }
  return true;
}

}  // namespace qlmrdl
