/*
 * Computes a table-driven CRC-32 and the container header's check byte from it.
 */
#include "codec/lzms_container.h"

#include <array>

namespace qlmrdl {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Inverting on entry undoes the inversion on return, so a result passed back in continues the
  // same CRC.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint8_t ContainerCheckByte(const uint8_t* header) {
  uint32_t crc = Crc32(header, 6);
  // Continues past byte 6, covering 6 + 17 = 23 of the 24 bytes.
  crc = Crc32(header + 7, kContainerHeaderSize - 7, crc);
  return static_cast<uint8_t>(crc & 0xFF);
}

}  // namespace qlmrdl
