// The real start of a setup program (no window lookup: that needs a display).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

}  // namespace
}  // namespace qlmrdl
