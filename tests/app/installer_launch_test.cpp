/*
 * Tests the hand-off to the setup program: how its path is built, what is reported when it is
 * missing or fails to start, and how long its window is waited for. The fake services keep their
 * own clock, which SleepMs moves forward, so the polling runs through without real waiting.
 */
#include "app/installer_launch.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/system_error.h"
#include "core/text.h"

namespace qlmrdl {
namespace {

// Its window "appears" once the clock reaches windowShownAt, and `looks` counts how often the code
// asked for it.
class FakeLaunch : public LaunchServices {
 public:
  bool Exists(const std::u16string& path) override {
    checked = WideToUtf8(path);
    return exists;
  }
  bool Start(const std::u16string& target, const std::u16string& dir, int64_t& pid,
             int& error) override {
    started = WideToUtf8(target);
    workingDir = WideToUtf8(dir);
    pid = startPid;
    error = startError;
    // Error 0 means the start succeeded.
    return startError == 0;
  }
  bool ActivateWindowOf(int64_t) override {
    ++looks;
    return now >= windowShownAt;
  }
  bool CanFindWindows() override { return x11; }
  void Warn(const std::u16string& text) override { warning = WideToUtf8(text); }
  uint64_t NowMs() override { return now; }
  void SleepMs(int ms) override { now += static_cast<uint64_t>(ms); }

  bool exists = true, x11 = true;
  int64_t startPid = 4242;
  int startError = 0;
  // The clock starts well above zero, so a wait has to be measured from its own start.
  uint64_t now = 1000000, windowShownAt = 0;
  int looks = 0;
  std::string checked, started, workingDir, warning;
};

// "/d" followed by the platform's separator and the setup program's name.
const std::string kTarget = std::string("/d") + static_cast<char>(kPathSeparator) + "QLMRSetup.exe";

// A trailing slash or backslash is kept and no second separator follows it. An empty folder gives
// the bare file name, not a path from the root.
TEST(LaunchInstaller, TargetTakesOneSeparator) {
  EXPECT_EQ(LaunchTarget(u"/d/QLMRFullSetup_EU"),
            u"/d/QLMRFullSetup_EU" + std::u16string(1, kPathSeparator) + u"QLMRSetup.exe");
  EXPECT_EQ(LaunchTarget(u"/d/"), u"/d/QLMRSetup.exe");
  EXPECT_EQ(LaunchTarget(u"C:\\d\\"), u"C:\\d\\QLMRSetup.exe");
  EXPECT_EQ(LaunchTarget(u""), u"QLMRSetup.exe");
}

TEST(LaunchInstaller, MissingAndFailedStartsAreReported) {
  FakeLaunch missing;
  missing.exists = false;
  EXPECT_FALSE(LaunchInstaller(missing, u"/d"));
  EXPECT_EQ(missing.warning,
            "Extraction completed, but the launch target could not be found:\n" + kTarget);
  // Start was not called: the target is looked for first.
  EXPECT_EQ(missing.started, "");

  FakeLaunch failing;
  // The file exists here, but starting it fails, so the warning carries the system's error number.
  failing.startError = 2;
  EXPECT_FALSE(LaunchInstaller(failing, u"/d"));
  // "win32=2" on Windows, "errno=2" elsewhere.
  EXPECT_EQ(failing.warning,
            std::string("Failed to launch QLMRSetup.exe (") + kSystemErrorTag + "=2)\n" + kTarget);
}

// The first look comes before any sleep, so a window shown after 1000 ms is found at look 1 + 1000
// / 100 = 11. The full wait makes 1 + 3000 / 100 = 31 looks. The last two rows show that without a
// way to find windows, or without a pid, nobody looks.
TEST(LaunchInstaller, WaitsUpToThreeSecondsForTheWindow) {
  struct Case {
    uint64_t shownAfter;
    bool x11;
    int64_t pid;
    int looks;
  } cases[] = {
      {0, true, 4242, 1},      // at once
      {1000, true, 4242, 11},  // after a second of polling every 100 ms
      {5000, true, 4242, 31},  // never within 3000 ms: the wait gives up
      {0, false, 4242, 0},     // no X11: no wait
      {0, true, 0, 0},         // no process handed back: no wait
  };
  for (const auto& c : cases) {
    FakeLaunch fake;
    // Set relative to the fake's current time, as the clock does not start at 0.
    fake.windowShownAt = fake.now + c.shownAfter;
    fake.x11 = c.x11;
    fake.startPid = c.pid;
    // True in the 5000 ms row too: the program was started, and a window that stays away is not a
    // failure.
    EXPECT_TRUE(LaunchInstaller(fake, u"/d"));
    EXPECT_EQ(fake.looks, c.looks) << c.shownAfter;
    EXPECT_EQ(fake.workingDir, "/d");
    EXPECT_EQ(fake.warning, "");
  }
}

}  // namespace
}  // namespace qlmrdl
