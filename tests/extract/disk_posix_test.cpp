// The POSIX disk against links already on disk, with openat2 and with the walk that kernels
// before 5.6 get instead.
#include "extract/disk_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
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

// Kernels before 5.6 and user-mode emulators (qemu 7 among them) answer ENOSYS.
bool SystemHasOpenat2() {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0)
    close(static_cast<int>(fd));
  return fd >= 0 || errno != ENOSYS;
#else
  return false;
#endif
}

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
  // A link that stays inside is followed by openat2; the walk follows no link at all, and is
  // what the openat2 disk falls back to where the system lacks the call.
  const bool followsInside = GetParam() && SystemHasOpenat2();
  EXPECT_EQ(Extract(TarBuilder().File("inside/ok.txt", "fine").End().bytes),
            followsInside ? "" : "code 705");
  EXPECT_EQ(fs::exists(dest / "real/ok.txt"), followsInside);
}

TEST_P(PosixDiskTest, WritesNestedFilesAndReplacesOldOnes) {
  WriteTree(dest, {{"old.txt", "old contents that are longer"}});
  EXPECT_EQ(Extract(TarBuilder().File("a/b/c.dat", "abc").File("old.txt", "new").End().bytes), "");
  EXPECT_EQ(ReadTree(dest),
            (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c.dat", "abc"}, {"old.txt", "new"}}));
}

// A FIFO where a file goes, with and without a reader at its other end: refused at once, where
// a blocking open used to wait for a reader for ever.
TEST_P(PosixDiskTest, FifoWhereAFileGoesIsRefusedAtOnce) {
  fs::create_directories(dest);
  const fs::path fifo = dest / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const bool withReader : {false, true}) {
    const int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    auto extraction = std::async(
        std::launch::async, [&] { return Extract(TarBuilder().File("pipe", "data").End().bytes); });
    if (extraction.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      // Let the blocked open through, so that the test ends.
      const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      extraction.wait();
      close(unblock);
      ADD_FAILURE() << "the extraction waited on the FIFO, reader " << withReader;
    } else {
      EXPECT_EQ(extraction.get(), "code 705") << "reader " << withReader;
    }
    if (reader >= 0)
      close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, PosixDiskTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "NoFollowWalk"; });

}  // namespace
}  // namespace qlmrdl
