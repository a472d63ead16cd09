#include "extract/tar_extractor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "extract/tar_builder.h"
#include "support/errors.h"
#include "support/memory_source.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class TarExtractorTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Initialized from temp, which therefore has to be declared first. Nothing creates the folder
  // here: constructing a TarExtractor does.
  fs::path dest = temp.path() / "dest";
  std::atomic<bool> cancel{false};

  // The extractor is destroyed before this returns, so a test reads the tree only after the
  // extraction is wholly over.
  void Extract(const std::string& tar, size_t piece = 0) {
    TarExtractor extractor(MemorySource(tar, piece), Utf8ToWide(dest.string()), cancel);
    extractor.Run();
  }

  // Hides the helper of the same name in the testing namespace, which is why that one is called
  // with its namespace inside this fixture.
  std::string ErrorOf(const std::string& tar) {
    return testing::ErrorOf([&] { Extract(tar); });
  }

  // Everything in the temporary folder except the destination's own contents.
  std::vector<std::string> OutsideDestination() {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(temp.path());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == dest) {
        // Without this the iterator would step into the destination and list its contents as
        // strays.
        it.disable_recursion_pending();
        continue;
      }
      found.push_back(fs::relative(it->path(), temp.path()).string());
    }
    return found;
  }
};

TEST_F(TarExtractorTest, HostileNamesAreRefusedWhicheverFieldCarriesThem) {
  struct Case {
    std::string name;
    const char* code;
  } cases[] = {
      {"", "code 707"},
      {"/etc/x", "code 708"},
      {"\\x", "code 708"},
      {"a\\b", "code 710"},
      {"c:x", "code 709"},
      {"file:stream", "code 709"},
      {"..", "code 711"},
      {"a/../b", "code 711"},
      {"a/../../x", "code 711"},
      {"../x", "code 711"},
      {"x/..", "code 711"},
      // The downloader's own names at the top, in any case and however spelled.
      {".qlmrdl-checkpoint", "code 714"},
      {".QLMRDL-Lock", "code 714"},
      {"./.qlmrdl-entries", "code 714"},
      {".qlmrdl-x/inside", "code 714"},
  };
  for (const auto& c : cases) {
    // Through the name field, a pax "path" record and the prefix field (where they fit).
    EXPECT_EQ(ErrorOf(TarBuilder().File(c.name, "evil").End().bytes), c.code) << c.name;
    if (!c.name.empty()) {
      EXPECT_EQ(
          ErrorOf(TarBuilder().Pax(TarBuilder::PathRecord(c.name)).File("ok", "evil").End().bytes),
          c.code)
          << "pax " << c.name;
      const std::string viaPrefix =
          TarBuilder().Header({"f", '0', "", c.name}, 4).Data("evil").End().bytes;
      EXPECT_EQ(ErrorOf(viaPrefix), c.code) << "prefix " << c.name;
    }
  }
  EXPECT_EQ(OutsideDestination(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(TarExtractorTest, NamesThatPass) {
  const std::string hundred(100, 'h');
  const std::string longPath = std::string(200, 'p') + "/" + std::string(100, 'q') + ".dat";
  TarBuilder tar;
  tar.File("a/b/c.dat", "abc")
      .File("a/./b2", "dot")
      .File("a//b3", "double")
      .Directory("data/")
      .Header({hundred, '0'}, 2)
      .Data("hh")
      .Header({"file.bin", '0', "", "dir/sub"}, 3)
      .Data("pre")
      .Pax(TarBuilder::PathRecord(longPath))
      .File("ignored-name", "long")
      .File("after-pax", "own name")
      .File("m\xC3\xBCsic/\xE2\x99\xAB.ogg", "note")
      .Header({"nul-type", '\0'}, 1)
      .Data("n")
      .File("data/.qlmrdl-checkpoint", "deeper")
      .File(".qlmrdl", "no dash")
      .End();
  Extract(tar.bytes);
  EXPECT_EQ(ReadTree(dest), (Tree{
                                {"a/", ""},
                                {"a/b/", ""},
                                {"a/b/c.dat", "abc"},
                                {"a/b2", "dot"},
                                {"a/b3", "double"},
                                {"data/", ""},
                                {hundred, "hh"},
                                {"dir/", ""},
                                {"dir/sub/", ""},
                                {"dir/sub/file.bin", "pre"},
                                {std::string(200, 'p') + "/", ""},
                                {longPath, "long"},
                                {"after-pax", "own name"},
                                {"m\xC3\xBCsic/", ""},
                                {"m\xC3\xBCsic/\xE2\x99\xAB.ogg", "note"},
                                {"nul-type", "n"},
                                {"data/.qlmrdl-checkpoint", "deeper"},
                                {".qlmrdl", "no dash"},
                            }));
}

// A record starts with its own length in decimal, counting the digits, the blank and the newline.
// "12 path=one\n" is 2 digits, 1 blank, 5 for "path=", 3 for the value and 1 newline. A later path
// overrides an earlier one, and a broken tail does not undo the records before it.
TEST_F(TarExtractorTest, PaxRecordsWalk) {
  struct Case {
    std::string data;
    std::string expected;
  } cases[] = {
      {"32 path=very/long/name/file.dat\n", "very/long/name/file.dat"},
      {"20 mtime=12345.678\n", "keep"},
      {"11 path=a=b\n", "a=b"},
      {"8 path=\n", ""},
      {"17 nokey-record\n", "keep"},
      {"3 path=x\n", "keep"},   // length inside its own digits: the walk ends
      {"99 path=x\n", "keep"},  // runs past the data
      {"0 path=x\n", "keep"},
      {"abc path=x\n", "keep"},
      {"+12 path=yz\n", "yz"},
      {" 12 path=yz\n", "keep"},  // the first blank comes before any digit
      {"12 path=one\n12 path=two\n", "two"},
      {"12 path=one\nxx", "one"},
  };
  for (const auto& c : cases) {
    // A starting value that no record sets, so that "left alone" can be told from "set to empty",
    // as "8 path=\n" does.
    std::string pending = "keep";
    ApplyPaxRecords(c.data, pending);
    EXPECT_EQ(pending, c.expected) << c.data;
  }
}

TEST_F(TarExtractorTest, SizeFieldForms) {
  struct Case {
    // Always 12 bytes, since ParseTarSize gets a bare pointer without a length. The lengths are
    // spelled out because the literals contain NULs, and "\0" stands apart from "144" because
    // "\0144" would be read as the escape \014 followed by 4.
    std::string field;
    uint64_t value;
  } cases[] = {
      {std::string("00000000144 ", 12), 100},
      {std::string(" 144", 4) + std::string(8, '\0'), 100},
      {std::string("\0"
                   "144",
                   4) +
           std::string(8, '\0'),
       100},
      {std::string("  144", 5) + std::string(7, '\0'), 0},
      {std::string("\x80\0\0\0\0\0\0\0\0\0\x01\x00", 12), 0},  // base-256
      {std::string("777777777777", 12), 68719476735ull},
      {std::string("12389", 5) + std::string(7, '\0'), 83},  // 8 ends the number
  };
  // Octal 144 is 64 + 32 + 4 = 100. One leading blank or NUL is skipped, but a second one ends the
  // number at 0. In "12389" only 123 counts: 64 + 16 + 3 = 83.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseTarSize(reinterpret_cast<const uint8_t*>(c.field.data())), c.value);
  }
  // A directory's size field skips no data; a base-256 size reads as an empty file.
  Extract(TarBuilder()
              .Header({"d", '5', "00000000010 "}, 0)
              .Header({"zero", '0', std::string("\x80\0\0\0\0\0\0\0\0\0\x01\x00", 12)}, 0)
              .File("after", "x")
              .End()
              .bytes);
  // The directory claims octal 10, that is 8 bytes, yet the next header follows at once. Had those
  // bytes been skipped, every later header would be misread and "after" would be lost.
  EXPECT_EQ(ReadTree(dest), (Tree{{"d/", ""}, {"zero", ""}, {"after", "x"}}));
}

TEST_F(TarExtractorTest, FileSizesAroundTheChunkAndTheirPadding) {
  const std::string chunk = NoiseBytes(kTarDataBufferSize, 1);
  const std::string chunkPlusOne = NoiseBytes(kTarDataBufferSize + 1, 2);
  // Each following entry is found only if the data and padding before it were consumed exactly, so
  // "last" vouches for both large files. Pieces of 1000 bytes also make blocks straddle reads.
  Extract(TarBuilder()
              .File("empty", "")
              .File("chunk", chunk)
              .File("chunk1", chunkPlusOne)
              .File("last", "z")
              .bytes,
          1000);  // no end blocks: a clean end at a header boundary
  EXPECT_EQ(ReadTree(dest),
            (Tree{{"empty", ""}, {"chunk", chunk}, {"chunk1", chunkPlusOne}, {"last", "z"}}));
}

// A tar stream that lends at most `piece` bytes at a time, as a block reader lends what is
// left of its block, and reads from the same place.
struct LendingStream {
  std::string bytes;
  // Limits Lend alone; Read gives as much as is asked for and left.
  size_t piece;
  // Shared by Read and Lend, so the two can be mixed freely and no byte is delivered twice.
  size_t offset = 0;
  uint64_t Read(uint8_t* buffer, uint64_t capacity) {
    const size_t n = std::min<size_t>(capacity, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return n;
  }
  // The span points into `bytes` and is valid only while this object lives and `bytes` is
  // unchanged. It is empty at the end of the stream.
  std::span<const uint8_t> Lend(uint64_t most) {
    const size_t n = std::min({static_cast<size_t>(most), piece, bytes.size() - offset});
    offset += n;
    // The offset has already moved on, so the lent piece starts n bytes back.
    return {reinterpret_cast<const uint8_t*>(bytes.data()) + offset - n, n};
  }
};

TEST_F(TarExtractorTest, FileDataLentByTheStreamWritesTheSameFiles) {
  const std::string big = NoiseBytes(kTarDataBufferSize + 1, 3);
  const std::string mid = NoiseBytes(70000, 4);
  for (size_t piece : {size_t{1}, size_t{511}, size_t{4099}, (size_t{1} << 20) + 1}) {
    TarBuilder tar;
    tar.File("empty", "").File("one", "1");
    tar.Pax(TarBuilder::PathRecord(std::string(120, 'p'))).File("ignored", "x");
    // Present only with the largest piece, so the expected tree below adds it under the same
    // condition.
    if (piece > 4099)
      tar.File("big", big);
    tar.File("mid", mid);  // last: 70000 bytes and 144 of padding
    const std::string whole = tar.End().bytes;
    // Files left from the previous piece size could otherwise hide a failure to write them now.
    std::filesystem::remove_all(dest);
    LendingStream stream{whole, piece};
    TarExtractor extractor([&](uint8_t* b, uint64_t n) { return stream.Read(b, n); },
                           Utf8ToWide(dest.string()), cancel);
    // Has to be set before Run. Both callbacks use the same stream object, so bytes taken by one
    // are gone for the other.
    extractor.LendFrom([&](uint64_t most) { return stream.Lend(most); });
    extractor.Run();
    Tree expected{{"empty", ""}, {"one", "1"}, {"mid", mid}, {std::string(120, 'p'), "x"}};
    if (piece > 4099)
      expected.emplace("big", big);
    EXPECT_EQ(ReadTree(dest), expected) << "pieces of " << piece;

    // Cut inside the last file's data.
    LendingStream cut{whole.substr(0, whole.size() - 1024 - 144 - 10), piece};
    // Without the end blocks, the 144 bytes of padding and 10 bytes of data, 69990 of the last
    // file's 70000 bytes remain.
    TarExtractor cutShort([&](uint8_t* b, uint64_t n) { return cut.Read(b, n); },
                          Utf8ToWide(dest.string()), cancel);
    cutShort.LendFrom([&](uint64_t most) { return cut.Lend(most); });
    EXPECT_EQ(testing::ErrorOf([&] { cutShort.Run(); }), "code 704") << "pieces of " << piece;
  }
}

TEST_F(TarExtractorTest, EmptyStreamAndEndBlocks) {
  // A stream of no bytes at all is a clean end at a header boundary, not a truncation.
  Extract("");
  EXPECT_TRUE(fs::is_directory(dest));
  // Entries after the first zero block are never extracted.
  Extract(TarBuilder().File("a", "1").End().File("b", "2").bytes);
  EXPECT_EQ(ReadTree(dest), (Tree{{"a", "1"}}));
}

TEST_F(TarExtractorTest, TruncationsAndRefusedTypes) {
  // 600 bytes of data take 424 of padding. The cut at 512 + 300 falls in the data; the one at 512
  // + 700 comes after all the data, 100 bytes into the padding, and must fail just the same.
  const std::string one = TarBuilder().File("f", std::string(600, 'x')).bytes;  // 512 + 1024
  // The oversized pax header has no data behind it, so code 703 instead of 704 shows that the size
  // is refused before any data is read.
  struct Case {
    const char* name;
    std::string tar;
    const char* code;
  } cases[] = {
      {"inside a header", std::string(one, 0, 100), "code 702"},
      {"inside data", std::string(one, 0, 512 + 300), "code 704"},
      {"inside padding", std::string(one, 0, 512 + 700), "code 704"},
      {"inside pax data", std::string(TarBuilder().Pax(std::string(600, 'r')).bytes, 0, 700),
       "code 704"},
      {"hard link", TarBuilder().Header({"l", '1'}, 0).End().bytes, "code 703"},
      {"symbolic link", TarBuilder().Header({"l", '2'}, 0).End().bytes, "code 703"},
      {"GNU long name", TarBuilder().Header({"././@LongLink", 'L'}, 5).Data("name").End().bytes,
       "code 703"},
      {"global pax", TarBuilder().Header({"g", 'g'}, 12).Data("12 path=zz\n").End().bytes,
       "code 703"},
      {"pax header above 1 MiB", TarBuilder().Header({"x", 'x'}, kMaxExtendedHeaderSize + 1).bytes,
       "code 703"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.tar), c.code) << c.name;
}

// A file larger than the destination's file system takes fails at its header: nothing of it is
// made, and the stream is not read past that header.
TEST_F(TarExtractorTest, FileAboveTheLargestSizeFailsAtItsHeader) {
  const std::string tar =
      TarBuilder().File("a", "1").Header({"big", '0'}, 5).Data("12345").End().bytes;
  for (const uint64_t most : {5u, 4u}) {
    fs::remove_all(dest);
    size_t read = 0;
    TarExtractor extractor(
        [&](uint8_t* b, uint64_t n) {
          const uint64_t got = std::min<uint64_t>(n, tar.size() - read);
          std::memcpy(b, tar.data() + read, got);
          read += got;
          return got;
        },
        Utf8ToWide(dest.string()), cancel);
    extractor.LimitFileSize(most);
    const std::string error = testing::ErrorOf([&] { extractor.Run(); });
    if (most == 5) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(ReadTree(dest), (Tree{{"a", "1"}, {"big", "12345"}}));
      continue;
    }
    EXPECT_EQ(error, "code 717");
    EXPECT_EQ(ReadTree(dest), (Tree{{"a", "1"}}));
    EXPECT_EQ(read, 3 * 512u);  // the first file's header and data, and the big one's header
  }
}

TEST_F(TarExtractorTest, DestinationRules) {
  std::atomic<bool> s{false};
  for (const char16_t* bad : {u"", u"/", u"//"}) {
    try {
      // The constructor itself must throw; Run is never reached. All three names have nothing left
      // once trailing separators are gone.
      TarExtractor extractor(MemorySource(std::string()), bad, s);
      ADD_FAILURE() << "accepted";
    } catch (const DlException& e) {
      EXPECT_STREQ(e.what(), "code 701");
    }
  }
  // Trailing separators go, missing ancestors are made.
  TarExtractor deep(MemorySource(std::string()),
                    Utf8ToWide((temp.path() / "x/y/z").string() + "//"), s);
  EXPECT_EQ(deep.destinationRoot(), Utf8ToWide((temp.path() / "x/y/z").string()));
  // Already there although Run is not called on this extractor.
  EXPECT_TRUE(fs::is_directory(temp.path() / "x/y/z"));
  // A trailing slash is dropped from the entry's path, and "./" means the root itself.
  EXPECT_EQ(deep.EntryPath("a/"), deep.destinationRoot() + u"/a");
  EXPECT_EQ(deep.EntryPath("./"), deep.destinationRoot());
}

TEST_F(TarExtractorTest, ReplacesFilesAndRefusesWhatIsInTheWay) {
  WriteTree(dest, {{"old.txt", "old contents that are longer"}, {"taken/", ""}});
  // The new contents are shorter than the old, so a file that was not truncated would show a
  // leftover tail.
  Extract(TarBuilder().File("old.txt", "new").End().bytes);
  EXPECT_EQ(ReadFile(dest / "old.txt"), "new");
  EXPECT_EQ(ErrorOf(TarBuilder().File("taken", "x").End().bytes), "code 705");
  // A file where a directory should be: the directory cannot be made.
  EXPECT_EQ(ErrorOf(TarBuilder().File("old.txt/inner", "x").End().bytes), "code 705");
  // A directory entry reports the path and the system's error, while a file whose parent cannot be
  // made gives only code 705.
  const std::string dirError = ErrorOf(TarBuilder().Directory("old.txt/sub/").End().bytes);
  EXPECT_EQ(dirError, "failed to create directory: " + (dest / "old.txt/sub").string() +
                          ": Not a directory (errno=20)");
}

TEST_F(TarExtractorTest, ReadOnlyExistingFileIsRefused) {
  WriteTree(dest, {{"locked.txt", "keep"}});
  const fs::path locked = dest / "locked.txt";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  bool immutable = false;
  if (geteuid() == 0) {
    // Root ignores permission bits; the immutable flag stands in for a read-only file.
    const int fd = open(locked.c_str(), O_RDONLY);
    int flags = 0;
    // Reads the present flags first and adds one bit, so the file's other flags survive. The &&
    // chain stops at the first failing step and leaves `immutable` false.
    immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
      close(fd);
    if (!immutable)
      GTEST_SKIP() << "running as root on a file system without the immutable flag";
  }
  EXPECT_EQ(ErrorOf(TarBuilder().File("locked.txt", "overwrite").End().bytes), "code 705");
  EXPECT_EQ(ReadFile(locked), "keep");
  // The flag stays on the file after its descriptor is closed, and an immutable file cannot be
  // deleted, so the temporary folder could not be cleaned up. The checks above are EXPECT, not
  // ASSERT, so that a failure still gets here.
  if (immutable) {
    const int fd = open(locked.c_str(), O_RDONLY);
    int flags = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
  }
}

TEST_F(TarExtractorTest, CancelDuringALargeFileClosesIt) {
  const std::string tar =
      TarBuilder().File("big.bin", std::string(3 * kTarDataBufferSize, 'b')).End().bytes;
  auto source = MemorySource(tar);
  // Counts the 512-byte header too, so the flag goes up as the first full buffer of data is
  // delivered. That chunk is still written, and the flag is noticed before the second.
  uint64_t delivered = 0;
  std::atomic<bool> s{false};
  TarExtractor extractor(
      [&](uint8_t* buffer, uint64_t capacity) {
        const uint64_t got = source(buffer, capacity);
        delivered += got;
        if (delivered > kTarDataBufferSize)
          s = true;
        return got;
      },
      Utf8ToWide(dest.string()), s);
  EXPECT_THROW(extractor.Run(), CancelledException);
  EXPECT_EQ(fs::file_size(dest / "big.bin"), kTarDataBufferSize);
  // The extractor is still alive here, so the file must have been closed by Run on its way out and
  // not by the destructor.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor that cannot be read as a link gives an empty path instead
    // of an exception.
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec), dest / "big.bin");
  }
}

TEST_F(TarExtractorTest, ReadsWhatGnuTarWrites) {
  // ustar splits long paths into prefix and name; pax adds "path" records for what ustar
  // cannot hold at all (a component above 100 bytes).
  const Tree common = {{"top.txt", TextBytes(3000, 1)},
                       {"nested/deeper/bin.dat", NoiseBytes(10000, 2)},
                       {"empty/", ""},
                       {std::string(90, 'l') + "/" + std::string(60, 'm') + "/f.txt", "split"}};
  // Starts from the common files, so the pax run covers them as well. The shared long path has 157
  // bytes, which ustar can hold only by splitting it at a slash.
  Tree paxOnly = common;
  paxOnly[std::string(120, 'p') + "/" + std::string(150, 'q') + ".txt"] = "long";
  paxOnly["\xC3\xA9t\xC3\xA9.txt"] = "utf-8";
  const std::pair<const char*, Tree> formats[] = {{"ustar", common}, {"pax", paxOnly}};
  for (const auto& [format, tree] : formats) {
    const fs::path source = temp.path() / format;
    const fs::path tarFile = temp.path() / (std::string(format) + ".tar");
    WriteTree(source, tree);
    // The archive lies beside the source folder, not in it, so tar does not pack its own output.
    const std::string command = "cd '" + source.string() + "' && tar --format=" + format +
                                " -cf '" + tarFile.string() + "' *";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove_all(dest);
    Extract(ReadFile(tarFile));
    // Compared with the source as read back, not with `tree`, which does not list parent
    // directories such as "nested/".
    EXPECT_EQ(ReadTree(dest), ReadTree(source)) << format;
  }
}

// A real full volume: a small tmpfs mounted for the test (needs root; skipped elsewhere).
TEST_F(TarExtractorTest, FullVolumeIsDiskFullNotAWriteError) {
  const fs::path mountPoint = temp.path() / "small";
  fs::create_directories(mountPoint);
  // The volume holds 1 MiB and the file below has 2 MiB, so writing must run out of space partway.
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << strerror(errno);
  }
  // Unmounts on every way out of the test. It is declared before the extractor and so destroyed
  // after it, yet before the fixture removes the temporary folder. MNT_DETACH lets the unmount
  // succeed even if something on the volume is still in use.
  struct Unmount {
    fs::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  std::atomic<bool> s{false};
  const std::string tar = TarBuilder().File("fill.bin", std::string(2 << 20, 'f')).End().bytes;
  TarExtractor extractor(MemorySource(tar), Utf8ToWide((mountPoint / "dest").string()), s);
  try {
    extractor.Run();
    ADD_FAILURE() << "no failure on a full volume";
  } catch (const DiskFullException& e) {
    // A full disk met while writing comes without sizes, so both stay zero.
    EXPECT_EQ(e.requiredBytes, 0u);
    EXPECT_EQ(e.availableBytes, 0u);
  }
}

}  // namespace
}  // namespace qlmrdl
