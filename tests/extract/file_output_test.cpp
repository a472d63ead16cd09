// Extraction over an in-memory disk: the disk's failures and the stream's piece sizes, without
// touching a real file system.
#include "extract/file_output.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "extract/tar_builder.h"
#include "extract/tar_extractor.h"
#include "support/errors.h"
#include "support/fake_disk.h"
#include "support/memory_source.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

using namespace testing;

// Runs one whole extraction and gives its failure as text, empty when nothing is thrown. The disk
// state is shared with the caller, who can read it after the extractor is gone or hand it in again
// to extract on top of it.
std::string ExtractOnFakeDisk(const std::shared_ptr<FakeDiskState>& disk, const std::string& tar,
                              size_t piece = 0) {
  const std::atomic<bool> cancel{false};
  return ErrorOf([&] {
    TarExtractor extractor(MemorySource(tar, piece), u"/dest", cancel, MakeFakeDisk(disk));
    extractor.Run();
  });
}

TEST(FileOutput, DiskFaultsBecomeTheirOwnFailuresWithTheFileClosed) {
  constexpr size_t kSize = kTarDataBufferSize + 100;  // two chunks
  const std::string big(kSize, 'b');
  const std::string tar = TarBuilder().File("dir/a.bin", big).End().bytes;
  constexpr uint32_t kIo = 5;
  struct Case {
    const char* name;
    void (*fault)(FakeDiskState&);
    std::string outcome;
    // What the fake disk holds of the file afterwards; a file never created counts as 0. A failure
    // leaves what was already written: with kSize - 1 bytes free, kSize - 1 bytes stay.
    size_t bytesOnDisk;
  } cases[] = {
      {"no fault", [](FakeDiskState&) {}, "", big.size()},
      {"volume fills in the second chunk", [](FakeDiskState& d) { d.freeBytes = kSize - 1; },
       "disk full", big.size() - 1},
      {"volume full from the start", [](FakeDiskState& d) { d.freeBytes = 0; }, "disk full", 0},
      {"full disk reported at close",
       [](FakeDiskState& d) {
         // All the bytes are written by now, so only the result of closing can report the failure.
         // Its kind picks the outcome: DiskFull gives "disk full", Other in the next case gives
         // code 706.
         d.closeResult = {DiskErrorKind::DiskFull, 28};
       },
       "disk full", big.size()},
      {"close fails",
       [](FakeDiskState& d) {
         d.closeResult = {DiskErrorKind::Other, kIo};
       },
       "code 706", big.size()},
      {"short write without an error", [](FakeDiskState& d) { d.shortWriteBy = 1; }, "code 706",
       kTarDataBufferSize - 1},
      {"create refused",
       [](FakeDiskState& d) {
         d.createResult = {DiskErrorKind::Other, 13};
       },
       "code 705", 0},
      {"create on a full volume",
       [](FakeDiskState& d) {
         d.createResult = {DiskErrorKind::DiskFull, 28};
       },
       "disk full", 0},
      {"parent on a full volume",
       [](FakeDiskState& d) {
         // Results are keyed by full path. The parent is made before the file is created, so here
         // the file never appears.
         d.directoryResults[u"/dest/dir"] = {DiskErrorKind::DiskFull, 28};
       },
       "disk full", 0},
  };
  for (const auto& c : cases) {
    auto disk = std::make_shared<FakeDiskState>();
    c.fault(*disk);
    EXPECT_EQ(ExtractOnFakeDisk(disk, tar), c.outcome) << c.name;
    EXPECT_EQ(disk->openFiles, 0) << c.name;
    const auto file = disk->files.find(u"/dest/dir/a.bin");
    EXPECT_EQ(file == disk->files.end() ? 0 : file->second.size(), c.bytesOnDisk) << c.name;
  }
}

TEST(FileOutput, DirectoryFailuresNameThePathAndTheSystemError) {
  auto disk = std::make_shared<FakeDiskState>();
  disk->directoryResults[u"/dest/locked"] = {DiskErrorKind::Other, 13};
  EXPECT_EQ(ExtractOnFakeDisk(disk, TarBuilder().Directory("locked/").End().bytes),
            "failed to create directory: " + WideToUtf8(FullPath(u"/dest/locked")) + ": " +
                DescribeSystemError(13));
  // An existing directory, or a file of that name, is no failure for the directory itself.
  disk = std::make_shared<FakeDiskState>();
  // One stream makes d twice, then asks for a directory where it has just put the file f. The same
  // disk state serves the next extraction, which relies on f being there.
  EXPECT_EQ(
      ExtractOnFakeDisk(
          disk,
          TarBuilder().Directory("d/").Directory("d/").File("f", "x").Directory("f/").End().bytes),
      "");
  // Writing into that file as if it were a directory is.
  EXPECT_EQ(ExtractOnFakeDisk(disk, TarBuilder().File("f/inner", "y").End().bytes), "code 705");
}

TEST(FileOutput, AnyPieceSizeOfTheStreamGivesTheSameTree) {
  // 275 bytes, far above the 100 of the name field, so the name can only travel in a pax record.
  const std::string longName = std::string(150, 'p') + "/" + std::string(120, 'q') + ".txt";
  // The last file has 1029 bytes of data and so 507 of padding, up to 1536. The cut made below
  // takes off the 1024 bytes of end blocks and one byte more, so the data is whole and the missing
  // padding byte alone must cause code 704.
  const std::string tar = TarBuilder()
                              .Directory("data/")
                              .File("data/text.txt", TextBytes(1500, 1))
                              .Pax(TarBuilder::PathRecord(longName))
                              .File("ignored", "long")
                              .File("empty", "")
                              .File("nested/deeper/noise.bin", NoiseBytes(1029, 2))
                              .End()
                              .bytes;
  const std::map<std::string, std::string> expected = {
      {"data/", ""},
      {"data/text.txt", TextBytes(1500, 1)},
      {std::string(150, 'p') + "/", ""},
      {longName, "long"},
      {"empty", ""},
      {"nested/", ""},
      {"nested/deeper/", ""},
      {"nested/deeper/noise.bin", NoiseBytes(1029, 2)},
  };
  // None of these divides evenly into 512-byte blocks except 1 and 2, so headers, data and padding
  // are split at ever different places; 511 and 513 drift by one byte per block.
  for (size_t piece : {1, 2, 3, 7, 511, 513}) {
    auto disk = std::make_shared<FakeDiskState>();
    EXPECT_EQ(ExtractOnFakeDisk(disk, tar, piece), "") << piece;
    EXPECT_EQ(disk->TreeUnder(u"/dest"), expected) << piece;
    // Cut one byte short: a clean failure at every piece size, never a wrong file.
    EXPECT_EQ(ExtractOnFakeDisk(std::make_shared<FakeDiskState>(),
                                tar.substr(0, tar.size() - 1024 - 1), piece),
              "code 704")
        << piece;
  }
}

}  // namespace
}  // namespace qlmrdl
