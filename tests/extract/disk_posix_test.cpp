// The POSIX disk against links already on disk, with openat2 and with the walk that kernels
// before 5.6 get instead.
#include "extract/disk_posix.h"

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "extract/tar_builder.h"
#include "extract/tar_extractor.h"
#include "support/errors.h"
#include "support/memory_source.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class PosixDiskTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir temp;
  fs::path dest = temp.path() / "dest";
  fs::path outside = temp.path() / "outside";

  std::string Extract(const std::string& tar) {
    const std::atomic<bool> cancel{false};
    return ErrorOf([&] {
      TarExtractor extractor(MemorySource(tar), Utf8ToWide(dest.string()), cancel,
                             MakePosixDisk(GetParam()));
      extractor.Run();
    });
  }
};

TEST_P(PosixDiskTest, LinksOnDiskCannotLeadOutside) {
  fs::create_directories(outside);
  fs::create_directories(dest / "real");
  fs::create_directory_symlink(outside, dest / "escape");
  fs::create_directory_symlink("../..", dest / "real/up");
  fs::create_symlink(outside / "victim.txt", dest / "file-link");
  fs::create_directory_symlink("real", dest / "inside");

  EXPECT_EQ(Extract(TarBuilder().File("escape/x.txt", "evil").End().bytes), "code 705");
  EXPECT_EQ(Extract(TarBuilder().File("real/up/y.txt", "evil").End().bytes), "code 705");
  EXPECT_EQ(Extract(TarBuilder().File("file-link", "evil").End().bytes), "code 705");
  EXPECT_EQ(
      Extract(TarBuilder().Directory("escape/newdir/").End().bytes)
          .rfind("failed to create directory: " + (dest / "escape/newdir").string() + ": ", 0),
      0u);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(temp.path() / "y.txt"));
  // A link that stays inside is followed by openat2; the walk follows no link at all.
  EXPECT_EQ(Extract(TarBuilder().File("inside/ok.txt", "fine").End().bytes),
            GetParam() ? "" : "code 705");
  EXPECT_EQ(fs::exists(dest / "real/ok.txt"), GetParam());
}

TEST_P(PosixDiskTest, WritesNestedFilesAndReplacesOldOnes) {
  WriteTree(dest, {{"old.txt", "old contents that are longer"}});
  EXPECT_EQ(Extract(TarBuilder().File("a/b/c.dat", "abc").File("old.txt", "new").End().bytes), "");
  EXPECT_EQ(ReadTree(dest),
            (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c.dat", "abc"}, {"old.txt", "new"}}));
}

INSTANTIATE_TEST_SUITE_P(Walks, PosixDiskTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "NoFollowWalk"; });

}  // namespace
}  // namespace qlmrdl
