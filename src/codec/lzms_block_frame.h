// The framing of an "lzms-block" stream: its header, each block's header and data, and the
// decoding of one block. Shared by the block reader and the pipeline's parallel decoding, so
// that both meet every failure in the same place.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/lzms_decompressor.h"
#include "core/byte_source.h"

namespace qlmrdl {

// Stream header: "QLPK", version 1 (u32 LE), largest block size (u32 LE), 4 reserved bytes.
constexpr size_t kStreamHeaderSize = 16;
constexpr uint8_t kStreamMagic[4] = {'Q', 'L', 'P', 'K'};
constexpr uint32_t kStreamVersion = 1;
// Block header: compressed size, uncompressed size (u32 LE each), then the container.
constexpr size_t kBlockHeaderSize = 8;

// The most a block of `uncompressedSize` bytes takes in the stream: the container keeps what
// does not compress as it is, behind a few bytes of headers per chunk.
constexpr uint64_t LargestFramedSize(uint64_t uncompressedSize) {
  return uncompressedSize + uncompressedSize / 4096 + 4096;
}

// One block as it stands in the stream, not yet decoded.
struct FramedBlock {
  std::vector<uint8_t> data;  // only grows; its first compressedSize bytes are the block's
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

// Reads and checks the stream header and returns the largest block size: codes 202 to 205.
uint32_t ReadStreamHeader(const ByteSource& upstream);

// Called before a block's buffer grows to `size` bytes; it may wait, or throw to end the read.
using BufferGrowth = std::function<void(uint64_t size)>;

// Reads the next block into `block`; false at a clean end of the stream. Codes 206 to 208, and
// whatever `upstream` or `beforeGrowth` throws.
bool ReadFramedBlock(const ByteSource& upstream, uint32_t largestBlockSize, FramedBlock& block,
                     const BufferGrowth& beforeGrowth = nullptr);

// Decodes `block` into `out`, which gets exactly its uncompressed size: codes 209 and 210, and
// CancelledException when the decompressor gave up on a cancel.
void DecodeFramedBlock(LzmsDecompressor& decompressor, const FramedBlock& block,
                       std::vector<uint8_t>& out);

}  // namespace qlmrdl
