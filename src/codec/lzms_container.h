// The LZMS buffer container that each block of an "lzms-block" stream carries: a 24-byte
// header, then blocks that are stored or raw LZMS. Shared by the decoder and the packer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlmrdl {

constexpr size_t kContainerHeaderSize = 24;
constexpr uint8_t kContainerSignature[4] = {0x0A, 0x51, 0xE5, 0xC0};
constexpr uint8_t kContainerAlgorithmLzms = 5;
constexpr uint64_t kContainerMaxBlockSize = 64ull << 20;
constexpr uint64_t kContainerMinMultiBlockSize = 32ull << 10;

// Standard CRC-32 (zlib's), continued from `crc` (0 to start).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The check byte of a header: low byte of the CRC-32 over bytes 0..5 and 7..23.
uint8_t ContainerCheckByte(const uint8_t* header);

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t{LoadLe32(p)} | uint64_t{LoadLe32(p + 4)} << 32;
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qlmrdl
