// The real start of a setup program (no window lookup: that needs a display).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/temp_dir.h"
#include "support/tree.h"
#include "ui/gtk/launch.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;

TEST(PosixLaunch, RunsAnExecutableTargetInTheDestination) {
  testing::TempDir temp;
  const fs::path dest = temp.path() / "QLMRFullSetup_EU";
  testing::WriteTree(dest, {{"QLMRSetup.exe", "#!/bin/sh\npwd > started-in.txt\n"}});
  fs::permissions(dest / "QLMRSetup.exe", fs::perms::owner_all);
  gtk::PosixLaunchServices services(nullptr);
  const std::u16string target = Utf8ToWide((dest / "QLMRSetup.exe").string());
  EXPECT_TRUE(services.Exists(target));
  EXPECT_FALSE(services.Exists(target + u".missing"));

  int64_t pid = 0;
  int error = -1;
  ASSERT_TRUE(services.Start(target, Utf8ToWide(dest.string()), pid, error));
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
  EXPECT_EQ(testing::ReadFile(dest / "started-in.txt"), dest.string() + "\n");
}

// A target that is not executable goes to xdg-open; its exit status is the verdict, and an
// opener still busy after the wait counts as a start. Fake openers stand in on PATH.
TEST(PosixLaunch, TakesTheOpenersVerdict) {
  struct Case {
    const char* opener;  // the script's body; null: no opener on PATH
    bool started;
    int error;
  } cases[] = {
      {"pwd > opened-in.txt; echo \"$1\" > opened.txt", true, 0},
      {"exit 3", false, 3},  // xdg-open: no tool to open the file with
      {"kill -TERM $$", false, 128 + 15},
      {"exec /bin/sleep 4 > /dev/null 2>&1", true, 0},  // still busy after the wait
      {nullptr, false, 2},                              // ENOENT from the spawn itself
  };
  const std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
  for (const auto& c : cases) {
    testing::TempDir temp;
    const fs::path dest = temp.path() / "QLMRFullSetup_EU";
    testing::WriteTree(dest, {{"QLMRSetup.exe", "MZ"}});
    testing::WriteTree(temp.path() / "bin", {{"placeholder", ""}});
    if (c.opener != nullptr) {
      testing::WriteTree(temp.path() / "bin",
                         {{"xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n"}});
      fs::permissions(temp.path() / "bin" / "xdg-open", fs::perms::owner_all);
    }
    setenv("PATH", (temp.path() / "bin").c_str(), 1);
    gtk::PosixLaunchServices services(nullptr, 2000);
    int64_t pid = -1;
    int error = 0;
    const std::u16string target = Utf8ToWide((dest / "QLMRSetup.exe").string());
    const bool started = services.Start(target, Utf8ToWide(dest.string()), pid, error);
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(started, c.started) << (c.opener ? c.opener : "(none)");
    EXPECT_EQ(error, c.error) << (c.opener ? c.opener : "(none)");
    if (c.started) {
      EXPECT_EQ(pid, 0);  // no process of ours to look for windows of
    }
    if (c.opener == cases[0].opener) {
      EXPECT_EQ(testing::ReadFile(dest / "opened-in.txt"), dest.string() + "\n");
      EXPECT_EQ(testing::ReadFile(dest / "opened.txt"), (dest / "QLMRSetup.exe").string() + "\n");
    }
  }
}

}  // namespace
}  // namespace qlmrdl
