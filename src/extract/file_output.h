// Directories and files under the destination, written through a Disk: the failure rules
// (existing directories, full disk, codes 704 to 706) on top of whatever file system is below.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/byte_source.h"
#include "extract/disk.h"

namespace qlmrdl {

constexpr size_t kTarDataBufferSize = 4 * 1024 * 1024;

class FileOutput {
 public:
  // Creates `root` (a full path) with its missing ancestors and fixes it as the disk's root.
  FileOutput(std::u16string root, std::unique_ptr<Disk> disk);

  // Creates a directory and every missing ancestor: DiskFullException or the "failed to create
  // directory: " failure.
  void CreateDirectories(const std::u16string& path);

  // Creates or replaces the file at `path` (beneath the root) with `size` bytes from `source`,
  // making its parent first. Codes 704 to 706, DiskFullException, CancelledException; the file
  // is closed before any of them leaves. With `lend` set (the same stream as `source`), the
  // bytes go to the disk from where the stream holds them, not through a buffer of ours.
  void WriteFile(const std::u16string& path, uint64_t size, const ByteSource& source,
                 const ByteLender& lend, const std::atomic<bool>& cancelRequested);
  // The same for a file whose first `done` bytes an earlier run wrote: it must be there, a
  // regular file at least that long, and is cut to that length first (CannotContinue).
  void ContinueFile(const std::u16string& path, uint64_t size, uint64_t done,
                    const ByteSource& source, const ByteLender& lend,
                    const std::atomic<bool>& cancelRequested);

  // Opens the file an earlier run began, as ContinueFile does, cutting it to `done` bytes, and
  // closes it again: CannotContinue when it is not there as it was left.
  void CheckContinuable(const std::u16string& path, uint64_t done);

  // From now on every file written is stamped as it is finished (lastStamp).
  void TakeStamps() { stamps_ = true; }
  const DiskStamp& lastStamp() const { return lastStamp_; }
  // What stands at `path` now (Disk::Look).
  DiskResult Look(const std::u16string& path, DiskStamp& stamp);

  // Bytes of the file being written that are on their way to the disk; 0 between files.
  uint64_t fileBytesWritten() const { return written_; }
  // Makes every file written so far, and the one being written, survive a power loss. Only
  // after KeepDurable, which must come before the first file. MakeDurable may run on another
  // thread while files are written.
  void KeepDurable() { disk_->KeepDurable(); }
  void MakeDurable();

  const std::u16string& root() const { return root_; }

 private:
  void MakeParent(const std::u16string& path);
  void WriteData(DiskFile& file, uint64_t size, const ByteSource& source, const ByteLender& lend,
                 const std::atomic<bool>& cancelRequested);

  std::u16string root_;
  std::unique_ptr<Disk> disk_;
  std::unique_ptr<uint8_t[]> dataBuffer_;  // for files read without a lender
  size_t dataBufferSize_ = 0;
  std::u16string lastParent_;  // the parent directory made for the previous file
  uint64_t written_ = 0;       // bytes of the file being written handed to the disk
  bool stamps_ = false;
  DiskStamp lastStamp_;
};

}  // namespace qlmrdl
