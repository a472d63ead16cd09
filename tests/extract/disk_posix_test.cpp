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
#include <memory>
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

// Descriptors open in this process.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// A disk that keeps its writes durable holds what the next Sync flushes: the files and the
// folders their names went into, a bounded number of descriptors, all let go by the Sync but
// the newest file, which may still be written; past the bound the Sync flushes the whole file
// system. Nothing leaks either way, and a file written across Syncs stays held.
TEST_P(PosixDiskTest, DurableWritesHoldBoundedDescriptorsUntilTheSync) {
  fs::create_directories(dest);
  const size_t before = OpenDescriptors();
  auto disk = MakePosixDisk(GetParam());
  ASSERT_TRUE(disk->OpenRoot(Utf8ToWide(dest.string())).ok());
  disk->KeepDurable();
  const auto write = [&](const std::string& relative) {
    std::unique_ptr<DiskFile> file;
    ASSERT_TRUE(disk->CreateFile(Utf8ToWide((dest / relative).string()), file).ok()) << relative;
    size_t written = 0;
    ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>("data"), 4, written).ok());
    ASSERT_TRUE(file->Close().ok());
  };
  for (const size_t files : {5, 400}) {  // within the bound, and far beyond it
    for (const char* folder : {"one", "two"}) {
      const fs::path made = dest / (std::string(folder) + std::to_string(files));
      ASSERT_TRUE(disk->MakeDirectory(Utf8ToWide(made.string())).ok());
      for (size_t i = 0; i < files; ++i)
        write(made.filename().string() + "/f" + std::to_string(i));
    }
    EXPECT_LE(OpenDescriptors(), before + 1 + 130) << files;
    EXPECT_TRUE(disk->Sync().ok()) << files;
    EXPECT_EQ(OpenDescriptors(), before + 2) << files;  // the root and the newest file
  }
  std::unique_ptr<DiskFile> open;
  ASSERT_TRUE(disk->CreateFile(Utf8ToWide((dest / "open").string()), open).ok());
  EXPECT_TRUE(disk->Sync().ok());
  EXPECT_TRUE(disk->Sync().ok());
  EXPECT_EQ(OpenDescriptors(), before + 3);  // and the file still open
  open.reset();
  disk.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Walks, PosixDiskTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "NoFollowWalk"; });

}  // namespace
}  // namespace qlmrdl
