// The parts of the tar format that need no disk: header fields, sizes, padding, pax records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlmrdl {

constexpr size_t kTarBlockSize = 512;
// Larger extended headers are refused: the manifest's own long names need a few hundred bytes.
constexpr uint64_t kMaxExtendedHeaderSize = 1024 * 1024;

// Bytes of a fixed-width header field up to its first NUL.
std::string TarField(const uint8_t* header, size_t offset, size_t width);

// The octal size field: a leading NUL or blank is skipped, the first other non-digit ends it.
uint64_t ParseTarSize(const uint8_t* field);

// Bytes that follow `size` bytes of data up to the next block boundary.
inline uint64_t TarPadding(uint64_t size) {
  return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize;
}

// Applies the "path" records of pax extended header data to pendingPath.
void ApplyPaxRecords(std::string_view data, std::string& pendingPath);

}  // namespace qlmrdl
