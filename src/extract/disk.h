// The file system as extraction needs it: make one directory, create or replace one file, write
// it, close it. Paths are full paths in the platform's long form (ToLongPath). Failures come
// back as a kind that the rules act on plus the platform's number for the message, so the same
// rules serve every platform and tests can stand in a fake disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qlmrdl {

// InUse: another program holds the file (Windows' sharing and lock violations).
enum class DiskErrorKind { None, AlreadyExists, NotFound, DiskFull, InUse, Other };

struct DiskResult {
  DiskErrorKind kind = DiskErrorKind::None;
  uint32_t systemCode = 0;  // errno or GetLastError, for DescribeSystemError

  bool ok() const { return kind == DiskErrorKind::None; }
};

// What a finished entry was left as, so that a later run can tell whether anyone changed it.
struct DiskStamp {
  enum class Kind : uint8_t { File = 1, Directory = 2 };
  Kind kind = Kind::File;
  uint64_t size = 0;     // files only
  int64_t modified = 0;  // files only: the last write, in the platform's own units

  bool operator==(const DiskStamp&) const = default;
};

class DiskFile {
 public:
  virtual ~DiskFile() = default;  // closes a file still open, outcome ignored
  // Writes from `data`; `written` says how many bytes went out, which may be fewer than `size`.
  virtual DiskResult Write(const uint8_t* data, size_t size, size_t& written) = 0;
  virtual DiskResult Close() = 0;  // some file systems report a full disk only here
  // The size and last-write time the file keeps once it is closed, after its last write.
  virtual DiskResult Stamp(DiskStamp& stamp) = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;
  // Fixes the destination root, which exists by now: nothing made or created through this disk
  // beneath it can end up outside it, whatever links are already on disk. A failure here
  // makes every later call beneath the root fail the same way.
  virtual DiskResult OpenRoot(const std::u16string& root) = 0;
  // One directory; AlreadyExists when something of that name is there.
  virtual DiskResult MakeDirectory(const std::u16string& path) = 0;
  // Creates or truncates a file beneath the root for writing, not shared.
  virtual DiskResult CreateFile(const std::u16string& path, std::unique_ptr<DiskFile>& file) = 0;
  // Opens the regular file already at `path` (beneath the root, reached as CreateFile reaches
  // it) to go on writing after its first `length` bytes, cutting off whatever follows them.
  // NotFound when there is none; Other when it is shorter, a link or not a regular file.
  virtual DiskResult ContinueFile(const std::u16string& path, uint64_t length,
                                  std::unique_ptr<DiskFile>& file) = 0;
  // What stands at `path` (beneath the root, reached as CreateFile reaches it, a link in its own
  // place never followed): a regular file with its size and time, or a directory. NotFound when
  // nothing is there; Other for a link or anything else.
  virtual DiskResult Look(const std::u16string& path, DiskStamp& stamp) = 0;

  // Durability, for a job that records how far it came. After KeepDurable, Sync returns once
  // every file written through this disk so far (closed or still open) and every directory made
  // has reached the storage. Sync may run on another thread while files are written.
  virtual void KeepDurable() = 0;
  virtual DiskResult Sync() = 0;

  // A small file directly in the root, by its bare name: read whole (at most `most` bytes,
  // Other beyond), replaced atomically and durably (NAME.new written first, then renamed over
  // NAME; a replacement cut short leaves NAME as it was and perhaps NAME.new), or removed.
  // NotFound when it is not there.
  virtual DiskResult ReadRootFile(const std::u16string& name, size_t most, std::string& bytes) = 0;
  virtual DiskResult ReplaceRootFile(const std::u16string& name, std::string_view bytes) = 0;
  virtual DiskResult RemoveRootFile(const std::u16string& name) = 0;
  // Such a file grown in place, durably: cut to its first `offset` bytes (Other when it is
  // shorter; created when `offset` is 0), then `bytes` written after them.
  virtual DiskResult WriteRootFileAt(const std::u16string& name, uint64_t offset,
                                     std::string_view bytes) = 0;
};

// This platform's file system.
std::unique_ptr<Disk> MakeSystemDisk();

}  // namespace qlmrdl
