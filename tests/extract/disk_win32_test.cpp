// The Windows disk on real files: nested output, replaced files, and junctions or symbolic links
// already on disk that would lead out of the destination.
#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "extract/disk_win32.h"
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

// The mount-point reparse buffer, which the SDK headers keep for drivers.
struct MountPointBuffer {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset, substituteLength, printOffset, printLength;
  wchar_t paths[1024];
};

// A junction at `link` to the directory `target`, as "mklink /J" makes it.
bool MakeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr))
    return false;
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE)
    return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  MountPointBuffer buffer{};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.printOffset = static_cast<WORD>(buffer.substituteLength + sizeof(wchar_t));
  buffer.printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  substitute.copy(buffer.paths, substitute.size());
  print.copy(buffer.paths + substitute.size() + 1, print.size());
  buffer.dataLength =
      static_cast<WORD>(4 * sizeof(WORD) + buffer.printOffset + buffer.printLength + 2);
  DWORD returned = 0;
  const bool ok = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &buffer, buffer.dataLength + 8,
                                  nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  return ok;
}

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Starts hold_file on `path` for `ms` milliseconds and returns once it holds the file.
bool HoldFile(const fs::path& path, int ms, PROCESS_INFORMATION& child) {
  std::wstring program = QLMRDL_HOLD_FILE_PROGRAM;
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring command = L"\"" + program + L"\" \"" + path.wstring() + L"\" " + std::to_wstring(ms);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &child);
  CloseHandle(writeEnd);
  char held[5] = {};
  DWORD got = 0;
  if (started)
    ::ReadFile(readEnd, held, 4, &got, nullptr);  // "held" once the child has the file
  CloseHandle(readEnd);
  return started && std::string(held, got) == "held";
}

void AwaitChild(PROCESS_INFORMATION& child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}

class Win32DiskTest : public ::testing::Test {
 protected:
  // The form the extractor hands the disk.
  static std::u16string LongPath(const fs::path& path) {
    return ToLongPath(FullPath(path.generic_u16string()));
  }

  TempDir temp;
  fs::path dest = temp.path() / "dest";
  fs::path outside = temp.path() / "outside";

  void ExtractOrThrow(const std::string& tar, std::unique_ptr<Disk> disk = MakeSystemDisk()) {
    const std::atomic<bool> cancel{false};
    TarExtractor extractor(MemorySource(tar), dest.u16string(), cancel, std::move(disk));
    extractor.Run();
  }
  std::string Extract(const std::string& tar, std::unique_ptr<Disk> disk = MakeSystemDisk()) {
    return ErrorOf([&] { ExtractOrThrow(tar, std::move(disk)); });
  }
};

TEST_F(Win32DiskTest, WritesNestedFilesAndReplacesOldOnes) {
  WriteTree(dest, {{"old.txt", "old contents that are longer"}});
  EXPECT_EQ(Extract(TarBuilder().File("a/b/c.dat", "abc").File("old.txt", "new").End().bytes), "");
  EXPECT_EQ(ReadTree(dest),
            (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/c.dat", "abc"}, {"old.txt", "new"}}));
  // A directory in a file's place is refused, not replaced.
  EXPECT_EQ(Extract(TarBuilder().File("a", "x").End().bytes), "code 705");
}

TEST_F(Win32DiskTest, ReparsePointsOnDiskCannotLeadOutside) {
  fs::create_directories(outside);
  fs::create_directories(dest);
  const bool junction = MakeJunction(dest / "junction", outside);
  const bool symlink = CreateSymbolicLinkW((dest / "symlink").c_str(), outside.c_str(),
                                           SYMBOLIC_LINK_FLAG_DIRECTORY);
  std::vector<std::string> links;
  if (junction && IsReparsePoint(dest / "junction"))
    links.push_back("junction");
  if (symlink && IsReparsePoint(dest / "symlink"))
    links.push_back("symlink");
  if (links.empty())
    GTEST_SKIP() << "this system makes neither junctions nor symbolic links as reparse points";
  for (const std::string& link : links) {
    EXPECT_EQ(Extract(TarBuilder().File(link + "/x.txt", "evil").End().bytes), "code 705") << link;
    EXPECT_EQ(Extract(TarBuilder().Directory(link + "/newdir/").End().bytes)
                  .rfind("failed to create directory: " +
                             WideToUtf8((dest / link / "newdir").u16string()) + ": ",
                         0),
              0u)
        << link;
    EXPECT_EQ(Extract(TarBuilder().File(link + "/deeper/y.txt", "evil").End().bytes), "code 705")
        << link;
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

// Only the reparse points that name another place are links to refuse; the tags are the SDK's.
TEST(ReparseTagTest, OnlyNameSurrogatesLeadElsewhere) {
  const struct {
    DWORD tag;
    bool surrogate;
  } tags[] = {
      {IO_REPARSE_TAG_MOUNT_POINT, true},  // a junction or a mounted volume
      {IO_REPARSE_TAG_SYMLINK, true},
      {0xA000001D, true},           // IO_REPARSE_TAG_LX_SYMLINK: a WSL symbolic link
      {0x20000000, true},           // the bit alone: a third party's surrogate
      {IO_REPARSE_TAG_WOF, false},  // "compact /EXE"
      {IO_REPARSE_TAG_DEDUP, false},
      {IO_REPARSE_TAG_CLOUD_6, false},  // a OneDrive placeholder
      {IO_REPARSE_TAG_WCI, false},
      {IO_REPARSE_TAG_NFS, false},
      {IO_REPARSE_TAG_APPEXECLINK, false},  // an app alias is a file of its own
      {IO_REPARSE_TAG_AF_UNIX, false},
      {0, false},
      {0xDFFFFFFF, false},
  };
  for (const auto& t : tags)
    EXPECT_EQ(IsNameSurrogateTag(t.tag), t.surrogate) << std::hex << t.tag;
}

// Under Wine nothing on disk is a reparse point, so a test marks some directories as such: the
// walk must open and ask every directory between the root and a new file or directory, and the
// new file's own place, and refuse to go through or write into what is marked.
TEST_F(Win32DiskTest, WalkRefusesWhatTheTestCallsAReparsePoint) {
  WriteTree(dest, {{"plain/", ""}, {"marked/", ""}, {"plain/marked-file", "old"}});
  std::vector<std::string> asked;
  auto markedDisk = [&] {
    return MakeWin32Disk([&](void* handle, const std::u16string& path) {
      const std::string name = WideToUtf8(path);
      asked.push_back(name.substr(name.find_last_of('\\') + 1));
      return name.ends_with("\\marked") || name.ends_with("\\marked-file") ||
             HasReparsePointAttribute(handle, path);
    });
  };
  EXPECT_EQ(Extract(TarBuilder().File("marked/x.txt", "evil").End().bytes, markedDisk()),
            "code 705");
  // A new directory beneath the marked one: refused while making the file's parent, or the
  // directory itself.
  for (const std::string& tar : {TarBuilder().File("marked/deeper/x.txt", "evil").End().bytes,
                                 TarBuilder().Directory("marked/deeper/").End().bytes}) {
    EXPECT_EQ(Extract(tar, markedDisk())
                  .rfind("failed to create directory: " +
                             WideToUtf8((dest / "marked" / "deeper").u16string()) + ": ",
                         0),
              0u);
  }
  EXPECT_EQ(Extract(TarBuilder().File("plain/marked-file", "evil").End().bytes, markedDisk()),
            "code 705");
  EXPECT_TRUE(fs::is_empty(dest / "marked"));
  asked.clear();
  EXPECT_EQ(Extract(TarBuilder().File("plain/a/b.txt", "fine").End().bytes, markedDisk()), "");
  EXPECT_EQ(ReadFile(dest / "plain/a/b.txt"), "fine");
  // Each directory below the root on the way, and the file itself, were asked.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "plain"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "a"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "b.txt"), asked.end());
}

// The folders on a file's way are walked once for all the files of a folder, and again for a
// folder left and come back to. (They are held open meanwhile, so that nobody can rename them
// away: FolderWalkedCannotBeSwappedForALink.)
TEST_F(Win32DiskTest, FoldersOnTheWayAreWalkedOnceForTheFilesInThem) {
  WriteTree(dest, {{"a/b/", ""}, {"a/c/", ""}});
  std::vector<std::string> asked;
  auto disk = MakeWin32Disk([&](void* handle, const std::u16string& path) {
    const std::string name = WideToUtf8(path);
    asked.push_back(name.substr(name.find_last_of('\\') + 1));
    return HasReparsePointAttribute(handle, path);
  });
  ASSERT_TRUE(disk->OpenRoot(LongPath(dest)).ok());
  for (const char* name : {"a/b/1", "a/b/2", "a/c/3", "a/b/4", "5", "a/b/6"}) {
    std::unique_ptr<DiskFile> file;
    ASSERT_TRUE(disk->CreateFile(LongPath(dest / name), file).ok()) << name;
  }
  EXPECT_EQ(asked,
            (std::vector<std::string>{"a", "b", "1", "2", "c", "3", "b", "4", "5", "a", "b", "6"}));
  disk.reset();
  EXPECT_EQ(ReadTree(dest), (Tree{{"5", ""},
                                  {"a/", ""},
                                  {"a/b/", ""},
                                  {"a/b/1", ""},
                                  {"a/b/2", ""},
                                  {"a/b/4", ""},
                                  {"a/b/6", ""},
                                  {"a/c/", ""},
                                  {"a/c/3", ""}}));
}

// Another program renames a folder already walked (or the root) away and puts a junction to a
// folder outside in its place between two files: the rename is refused while the disk holds the
// folder, and the next file lands inside. Windows refuses such a rename with a sharing violation
// as Wine does.
TEST_F(Win32DiskTest, FolderWalkedCannotBeSwappedForALink) {
  WriteTree(dest, {{"a/b/", ""}});
  fs::create_directories(outside);
  auto disk = MakeSystemDisk();
  ASSERT_TRUE(disk->OpenRoot(LongPath(dest)).ok());
  std::unique_ptr<DiskFile> file;
  ASSERT_TRUE(disk->CreateFile(LongPath(dest / "a/b/1"), file).ok());
  ASSERT_TRUE(file->Close().ok());
  // Renamed away, or refused as another program sees it: the result and its error.
  const auto renameAway = [](const fs::path& folder) {
    fs::path moved = folder;
    moved += "-moved";
    const bool renamed = MoveFileExW(folder.c_str(), moved.c_str(), 0);
    return std::pair(renamed, renamed ? DWORD(ERROR_SUCCESS) : GetLastError());
  };
  const auto [renamed, error] = renameAway(dest / "a" / "b");
  EXPECT_FALSE(renamed) << "a walked folder was renamed away";
  EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION));
  // A junction to the outside where the system makes one, a new folder at least (under Wine 8):
  // either way not the folder walked.
  if (renamed && !MakeJunction(dest / "a" / "b", outside))
    fs::create_directories(dest / "a" / "b");
  std::unique_ptr<DiskFile> second;
  EXPECT_TRUE(disk->CreateFile(LongPath(dest / "a/b/2"), second).ok());
  second.reset();
  EXPECT_TRUE(fs::is_empty(outside)) << "a file went through the link";
  // Its parent and the root are held the same way.
  for (const fs::path& folder : {dest / "a", dest})
    EXPECT_EQ(renameAway(folder), std::pair(false, DWORD(ERROR_SHARING_VIOLATION))) << folder;
  // The job itself still replaces and removes files in its root.
  EXPECT_TRUE(disk->ReplaceRootFile(u"state", "x").ok());
  EXPECT_TRUE(disk->RemoveRootFile(u"state").ok());
  disk.reset();
  EXPECT_EQ(ReadTree(dest), (Tree{{"a/", ""}, {"a/b/", ""}, {"a/b/1", ""}, {"a/b/2", ""}}));
}

// What a finished file is left as, and what Look later finds: the same until it is written again.
TEST_F(Win32DiskTest, AFileLooksAsItsStampSaidUntilItIsWrittenAgain) {
  WriteTree(dest, {{"sub/", ""}});
  auto disk = MakeSystemDisk();
  ASSERT_TRUE(disk->OpenRoot(LongPath(dest)).ok());
  std::unique_ptr<DiskFile> file;
  ASSERT_TRUE(disk->CreateFile(LongPath(dest / "sub/f.bin"), file).ok());
  size_t written = 0;
  ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>("12345"), 5, written).ok());
  DiskStamp stamp;
  ASSERT_TRUE(file->Stamp(stamp).ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(stamp.kind, DiskStamp::Kind::File);
  EXPECT_EQ(stamp.size, 5u);

  DiskStamp now;
  ASSERT_TRUE(disk->Look(LongPath(dest / "sub/f.bin"), now).ok());
  EXPECT_EQ(now, stamp);
  ASSERT_TRUE(disk->Look(LongPath(dest / "sub"), now).ok());
  EXPECT_EQ(now.kind, DiskStamp::Kind::Directory);
  EXPECT_EQ(disk->Look(LongPath(dest / "sub/none"), now).kind, DiskErrorKind::NotFound);

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(dest / "sub/f.bin", std::ios::binary | std::ios::trunc) << "54321";
  ASSERT_TRUE(disk->Look(LongPath(dest / "sub/f.bin"), now).ok());
  EXPECT_EQ(now.size, 5u);
  EXPECT_NE(now.modified, stamp.modified) << "a file written again looks the same";
}

// Another process (a scanner, the indexer) holding a root file without sharing: a short hold
// is waited out, a long one fails cleanly and leaves the file as it was.
TEST_F(Win32DiskTest, ARootFileHeldByAnotherProcessIsRetriedThenLeftAsItWas) {
  fs::create_directories(dest);
  const fs::path target = dest / "state";
  std::ofstream(target, std::ios::binary) << "old";
  auto disk = MakeSystemDisk();
  ASSERT_TRUE(disk->OpenRoot(LongPath(dest)).ok());

  struct Case {
    int holdMs;
    bool replaced;
  } cases[] = {{200, true}, {4000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holdMs);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(HoldFile(target, c.holdMs, child));

    const DiskResult result = disk->ReplaceRootFile(u"state", c.replaced ? "new" : "newer");
    EXPECT_EQ(result.ok(), c.replaced) << result.systemCode;
    AwaitChild(child);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_FALSE(fs::exists(dest / "state.new")) << "the replacement was left behind";
  }
}

// A file of the payload that another program holds without sharing (a running game): a hold
// that ends within about three seconds is waited out; a longer one fails with "code 705", the
// file and the system's reason beside it, and a kind that keeps a checkpoint.
TEST_F(Win32DiskTest, AFileHeldByAnotherProcessIsWaitedForThenNamedWithTheReason) {
  WriteTree(dest, {{"sub/game.exe", "old"}});
  const fs::path target = dest / "sub" / "game.exe";
  const std::string tar = TarBuilder().File("sub/game.exe", "new").End().bytes;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(HoldFile(target, 1000, child));
  EXPECT_EQ(Extract(tar), "");
  AwaitChild(child);
  EXPECT_EQ(ReadFile(target), "new");

  WriteTree(dest, {{"sub/game.exe", "old"}});
  ASSERT_TRUE(HoldFile(target, 5000, child));
  const auto start = std::chrono::steady_clock::now();
  std::string text, detail;
  bool inUse = false;
  try {
    ExtractOrThrow(tar);
  } catch (const FileInUseException& e) {
    inUse = true;
    text = e.what();
    detail = e.detail();
  } catch (const DlException& e) {
    text = e.what();
    detail = e.detail();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  AwaitChild(child);
  EXPECT_EQ(text, "code 705");
  EXPECT_TRUE(inUse);
  EXPECT_EQ(detail, WideToUtf8(target.u16string()) + ": " + DescribeSystemError(32));
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(ReadFile(target), "old");
}

}  // namespace
}  // namespace qlmrdl
