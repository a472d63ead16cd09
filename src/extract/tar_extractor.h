// Walks a tar stream in one forward pass and recreates its files and directories under the
// destination. Understands ustar headers, pax "x" headers (for long names), regular files and
// directories; every other entry type is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "extract/disk.h"
#include "extract/file_output.h"
#include "extract/tar_format.h"

namespace qlmrdl {

// Where the reader stands between two reads, told in enough detail for another run to go on
// from the same byte of the stream: before a header (with a long name from a pax header
// waiting for it), or inside a file's data.
struct TarResumePoint {
  enum class At : uint8_t { Header = 1, FileData = 2 };
  At at = At::Header;
  std::string pendingPath;  // Header: the pax path for the next entry, if any
  std::string entryName;    // FileData: the entry, its size and the bytes already on disk
  uint64_t entrySize = 0;
  uint64_t entryDone = 0;

  bool operator==(const TarResumePoint&) const = default;
};

// Makes the destination with its missing ancestors, as the extractor would ("code 701", the
// "failed to create directory: " failure), and returns it as a full path without a final
// separator.
std::u16string MakeDestination(std::u16string_view destination);

// An entry finished on disk: a regular file closed, with its stamp, or a directory entry made.
using EntryDone = std::function<void(const std::string& name, const DiskStamp& stamp)>;

class TarExtractor {
 public:
  // Creates the destination with its missing ancestors; "code 701" for an empty destination.
  // `cancelRequested` is read before every header and every chunk of file data.
  TarExtractor(ByteSource source, std::u16string_view destination,
               const std::atomic<bool>& cancelRequested,
               std::unique_ptr<Disk> disk = MakeSystemDisk());

  // A file larger than `most` bytes fails at its header, before anything of it is made: the
  // largest file the destination's file system holds.
  void LimitFileSize(uint64_t most) { largestFile_ = most; }

  // File data is then taken from `lend`, which must lend from the source's own stream.
  void LendFrom(ByteLender lend) { lend_ = std::move(lend); }

  // Returns at the first all-zero header block or at a clean end of the source.
  void Run();

  // Makes the next Run start where `point` says, with the source at that byte. A file begun is
  // checked (and cut to its length) at once: CannotContinue when it is not as the point has it,
  // or when the name is one no entry could have.
  void ResumeAt(const TarResumePoint& point);
  // Where the reader stands, when the source is asked for bytes at a point the reader can be
  // taken up again from: before a header's first byte, or in a file's data. None elsewhere
  // (inside a header, a pax header or padding). Meant for the source itself to ask, at the
  // start of a read.
  std::optional<TarResumePoint> ResumePoint() const;

  // Tells `done` of every entry finished from now on.
  void OnEntryDone(EntryDone done);
  // CannotContinue unless what stands at the entry's place is still as `stamp` has it.
  void CheckFinished(const std::string& name, const DiskStamp& stamp);

  // Durability of what was written, for a job that records how far it came (FileOutput);
  // MakeDurable may run on another thread while the extractor writes.
  void KeepDurable() { output_->KeepDurable(); }
  void MakeDurable() { output_->MakeDurable(); }

  // The full path under the destination for an entry name: 712, 713 and the name rules.
  std::u16string EntryPath(const std::string& name) const;
  // Creates a directory and every missing ancestor.
  void CreateDirectories(const std::u16string& path) { output_->CreateDirectories(path); }
  // Writes one regular file from the source, leaving the source at the next header block.
  void WriteFileEntry(const std::string& name, uint64_t size);

  const std::u16string& destinationRoot() const { return output_->root(); }

 private:
  void ReadExtendedHeader(uint64_t size, std::string& pendingPath);
  void SkipPadding(uint64_t size);

  enum class Where { Other, Header, FileData };

  ByteSource source_;
  ByteLender lend_;
  EntryDone entryDone_;
  const std::atomic<bool>& cancelRequested_;
  std::unique_ptr<FileOutput> output_;
  // What ResumePoint reports.
  Where where_ = Where::Other;
  std::string pendingPath_;
  std::string entryName_;
  uint64_t entrySize_ = 0;
  bool resumeInFile_ = false;  // Run begins in the data of the file ResumeAt names
  uint64_t resumeDone_ = 0;
  uint64_t largestFile_ = UINT64_MAX;
};

}  // namespace qlmrdl
