// Walks a tar stream in one forward pass and recreates its files and directories under the
// destination. Understands ustar headers, pax "x" headers (for long names), regular files and
// directories; every other entry type is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.h"
#include "os/file_output.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

constexpr size_t kTarBlockSize = 512;
constexpr size_t kTarDataBufferSize = 4 * 1024 * 1024;
// Larger extended headers are refused: the manifest's own long names need a few hundred bytes.
constexpr uint64_t kMaxExtendedHeaderSize = 1024 * 1024;

class TarExtractor {
 public:
  // Creates the destination with its missing ancestors; "code 701" for an empty destination.
  TarExtractor(ByteSource source, std::u16string_view destination, JobStatus& jobStatus);

  // Returns at the first all-zero header block or at a clean end of the source.
  void Run();

  // Entry name rules, in order: codes 707 to 711.
  static void CheckEntryName(const std::string& name);
  // The full path under the destination for an entry name: 712, 713 and the name rules.
  std::u16string EntryPath(const std::string& name) const;
  // Creates a directory and every missing ancestor.
  void CreateDirectories(const std::u16string& path);
  // Writes one regular file from the source, leaving the source at the next header block.
  void WriteFileEntry(const std::string& name, uint64_t size);

  const std::u16string& destinationRoot() const { return destinationRoot_; }

 private:
  void ReadExtendedHeader(uint64_t size, std::string& pendingPath);
  void SkipPadding(uint64_t size);
  int MakeDirectory(const std::u16string& path);

  ByteSource source_;
  JobStatus& jobStatus_;
  std::vector<uint8_t> dataBuffer_;
  std::u16string destinationRoot_;
  os::RootDirectory root_;
  std::u16string lastParent_;  // the parent directory made for the previous file
};

// The octal size field: a leading NUL or blank is skipped, the first other non-digit ends it.
uint64_t ParseTarSize(const uint8_t* field);

// Applies the "path" records of pax extended header data to pendingPath.
void ApplyPaxRecords(std::string_view data, std::string& pendingPath);

}  // namespace qlmrdl
