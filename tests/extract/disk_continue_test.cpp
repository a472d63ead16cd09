// The system disk's calls for a job that goes on later, on real files: a file begun opened
// again and cut to its length, the small files kept in the root, and durability.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "extract/disk.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class DiskContinueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a");
    ASSERT_TRUE(disk->OpenRoot(Long(root)).ok());
  }
  static std::u16string Long(const fs::path& path) {
    return ToLongPath(FullPath(path.generic_u16string()));
  }
  static std::string Bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += static_cast<char>('a' + i % 26);
    return s;
  }

  TempDir temp;
  fs::path root = temp.path() / "dest";
  std::unique_ptr<Disk> disk = MakeSystemDisk();
};

TEST_F(DiskContinueTest, AFileBegunIsCutToItsLengthAndWrittenOn) {
  std::ofstream(root / "a" / "f", std::ios::binary) << Bytes(100);
  disk->KeepDurable();
  std::unique_ptr<DiskFile> file;
  ASSERT_TRUE(disk->ContinueFile(Long(root / "a" / "f"), 60, file).ok());
  size_t written = 0;
  ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>("XYZ"), 3, written).ok());
  EXPECT_TRUE(disk->Sync().ok()) << "with the file still open";
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(root / "a" / "f"), Bytes(60) + "XYZ");

  // Exactly its length is fine; shorter than the length, missing, or a directory is not.
  EXPECT_TRUE(disk->ContinueFile(Long(root / "a" / "f"), 63, file).ok());
  file.reset();
  EXPECT_EQ(disk->ContinueFile(Long(root / "a" / "f"), 64, file).kind, DiskErrorKind::Other);
  EXPECT_EQ(disk->ContinueFile(Long(root / "a" / "none"), 0, file).kind, DiskErrorKind::NotFound);
  EXPECT_FALSE(disk->ContinueFile(Long(root / "a"), 0, file).ok());
#ifndef _WIN32
  fs::create_symlink("f", root / "a" / "link");
  EXPECT_FALSE(disk->ContinueFile(Long(root / "a" / "link"), 0, file).ok());
#endif
  EXPECT_EQ(file, nullptr);
}

TEST_F(DiskContinueTest, RootFilesAreReplacedWholeAndRemoved) {
  const std::u16string name = u".state";
  std::string bytes;
  EXPECT_EQ(disk->ReadRootFile(name, 100, bytes).kind, DiskErrorKind::NotFound);
  ASSERT_TRUE(disk->ReplaceRootFile(name, "first").ok());
  ASSERT_TRUE(disk->ReplaceRootFile(name, "second, longer").ok());
  ASSERT_TRUE(disk->ReadRootFile(name, 100, bytes).ok());
  EXPECT_EQ(bytes, "second, longer");
  EXPECT_FALSE(fs::exists(root / ".state.new"));
  EXPECT_FALSE(disk->ReadRootFile(name, 5, bytes).ok()) << "larger than asked for";
  ASSERT_TRUE(disk->RemoveRootFile(name).ok());
  EXPECT_EQ(disk->ReadRootFile(name, 100, bytes).kind, DiskErrorKind::NotFound);
  EXPECT_EQ(disk->RemoveRootFile(name).kind, DiskErrorKind::NotFound);
}

}  // namespace
}  // namespace qlmrdl
