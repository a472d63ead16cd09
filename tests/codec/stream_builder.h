// Hand-built "lzms-block" streams and containers for the decoder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzms_block_reader.h"
#include "codec/lzms_container.h"

namespace qlmrdl::testing {

using Bytes = std::vector<uint8_t>;

// Lays out 16 bytes: the magic, then version, largest block size and reserved field, little-endian
// at offsets 4, 8 and 12. Values are not checked, so tests can build headers that must be refused.
inline Bytes StreamHeader(uint32_t largest, uint32_t version = 1, uint32_t reserved = 0) {
  Bytes b(16);
  b[0] = 'Q', b[1] = 'L', b[2] = 'P', b[3] = 'K';
  StoreLe32(&b[4], version);
  StoreLe32(&b[8], largest);
  StoreLe32(&b[12], reserved);
  return b;
}

// A container holding `data` as stored blocks of `blockSize` (0: one block).
inline Bytes StoredContainer(const std::string& data, uint32_t blockSize = 0) {
  // Empty data leaves the block size at 0, which is harmless here because the loop below then
  // never runs.
  if (blockSize == 0)
    blockSize = static_cast<uint32_t>(data.size());
  Bytes b(kContainerHeaderSize);
  std::copy(kContainerSignature, kContainerSignature + 4, b.begin());
  StoreLe16(&b[4], kContainerHeaderSize);
  b[7] = kContainerAlgorithmLzms;
  StoreLe64(&b[8], data.size());
  StoreLe32(&b[16], blockSize);
  // Comes after the other header fields because it is computed from them; a later header change
  // needs Reseal.
  b[6] = ContainerCheckByte(b.data());
  // 40000 bytes in blocks of 32768 become one of 32768 and a last one of 7232, each behind its own
  // 4-byte size.
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min<size_t>(blockSize, data.size() - at);
    Bytes size(4);
    StoreLe32(size.data(), static_cast<uint32_t>(n));
    b.insert(b.end(), size.begin(), size.end());
    b.insert(b.end(), data.begin() + at, data.begin() + at + n);
  }
  return b;
}

// Recomputes the check byte after a test changed header fields.
inline void Reseal(Bytes& container) {
  container[6] = ContainerCheckByte(container.data());
}

// The decoded size is written as given, not compared with the container's total, so a test can
// make the two disagree.
inline Bytes Block(const Bytes& container, uint32_t uncompressed) {
  Bytes b(8 + container.size());
  StoreLe32(&b[0], static_cast<uint32_t>(container.size()));
  StoreLe32(&b[4], uncompressed);
  std::copy(container.begin(), container.end(), b.begin() + 8);
  return b;
}

inline Bytes StoredBlock(const std::string& data) {
  return Block(StoredContainer(data), static_cast<uint32_t>(data.size()));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace qlmrdl::testing
