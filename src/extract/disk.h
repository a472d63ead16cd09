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

enum class DiskErrorKind { None, AlreadyExists, NotFound, DiskFull, Other };

struct DiskResult {
  DiskErrorKind kind = DiskErrorKind::None;
  uint32_t systemCode = 0;  // errno or GetLastError, for DescribeSystemError

  bool ok() const { return kind == DiskErrorKind::None; }
};

class DiskFile {
 public:
  virtual ~DiskFile() = default;  // closes a file still open, outcome ignored
  // Writes from `data`; `written` says how many bytes went out, which may be fewer than `size`.
  virtual DiskResult Write(const uint8_t* data, size_t size, size_t& written) = 0;
  virtual DiskResult Close() = 0;  // some file systems report a full disk only here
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
};

// This platform's file system.
std::unique_ptr<Disk> MakeSystemDisk();

}  // namespace qlmrdl
