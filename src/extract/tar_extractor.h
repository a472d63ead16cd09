// Walks a tar stream in one forward pass and recreates its files and directories under the
// destination. Understands ustar headers, pax "x" headers (for long names), regular files and
// directories; every other entry type is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "extract/disk.h"
#include "extract/file_output.h"
#include "extract/tar_format.h"

namespace qlmrdl {

class TarExtractor {
 public:
  // Creates the destination with its missing ancestors; "code 701" for an empty destination.
  // `cancelRequested` is read before every header and every chunk of file data.
  TarExtractor(ByteSource source, std::u16string_view destination,
               const std::atomic<bool>& cancelRequested,
               std::unique_ptr<Disk> disk = MakeSystemDisk());

  // File data is then taken from `lend`, which must lend from the source's own stream.
  void LendFrom(ByteLender lend) { lend_ = std::move(lend); }

  // Returns at the first all-zero header block or at a clean end of the source.
  void Run();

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

  ByteSource source_;
  ByteLender lend_;
  const std::atomic<bool>& cancelRequested_;
  std::unique_ptr<FileOutput> output_;
};

}  // namespace qlmrdl
