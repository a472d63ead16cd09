// Free space, the per-session lock and the destination's lock over the Windows calls.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "os/destination_lock.h"
#include "os/disk_space.h"
#include "os/instance_lock.h"
#include "support/temp_dir.h"

namespace qlmrdl {
namespace {

TEST(Win32DiskSpace, AsksTheVolumeOfTheDestination) {
  testing::TempDir temp;
  const std::u16string existing = temp.path().u16string();
  const uint64_t free = os::FreeBytesAt(existing);
  EXPECT_GT(free, 0u);
  EXPECT_LT(free, UINT64_MAX);
  // Folders that do not exist yet are asked on their volume's root, with either separator.
  EXPECT_EQ(os::FreeBytesAt(existing + u"\\not\\made\\yet") > 0, true);
  std::u16string slashes = existing + u"/later";
  EXPECT_LT(os::FreeBytesAt(slashes), UINT64_MAX);
}

TEST(Win32DiskSpace, UnknownVolumesLetTheCheckPass) {
  // Find a drive letter that is not mapped.
  const DWORD drives = GetLogicalDrives();
  char16_t letter = 0;
  for (int i = 25; i >= 3 && letter == 0; --i) {
    if ((drives & (1u << i)) == 0)
      letter = static_cast<char16_t>(u'A' + i);
  }
  ASSERT_NE(letter, 0);
  EXPECT_EQ(os::FreeBytesAt(std::u16string{letter} + u":\\QLMRFullSetup_EU"), UINT64_MAX);
  EXPECT_EQ(os::FreeBytesAt(u"\\\\no-such-server.invalid\\share\\d"), UINT64_MAX);
}

TEST(Win32InstanceLock, SecondTakerInTheSessionIsRefused) {
  const std::string name = "QLMRDownloader_Test_" + std::to_string(std::random_device{}());
  EXPECT_TRUE(os::TakeSessionLock(name));
  EXPECT_FALSE(os::TakeSessionLock(name));
  EXPECT_TRUE(os::TakeSessionLock(name + "_other"));
}

// A second job into the same folder is refused while the first holds it; the lock file goes with
// the holder.
TEST(Win32DestinationLock, HeldByOneJobAtATime) {
  testing::TempDir temp;
  const std::u16string folder = temp.path().u16string();
  const std::filesystem::path lockFile = temp.path() / os::kDestinationLockName;
  for (int round = 0; round < 2; ++round) {
    std::optional<os::DestinationLock> first;
    first.emplace(folder);
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    try {
      os::DestinationLock second(folder);
      ADD_FAILURE() << "a second lock was taken";
    } catch (const DlException& e) {
      EXPECT_STREQ(e.what(), "code 715");
    }
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(lockFile));
  }
}

}  // namespace
}  // namespace qlmrdl
