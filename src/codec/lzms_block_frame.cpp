#include "codec/lzms_block_frame.h"

#include <algorithm>
#include <cstring>

#include "codec/lzms_container.h"
#include "core/block_buffer.h"
#include "core/errors.h"

namespace qlmrdl {

namespace {

constexpr uint64_t kInitialBuffer = 1 << 20;

}  // namespace

uint32_t ReadStreamHeader(const ByteSource& upstream) {
  uint8_t header[kStreamHeaderSize];
  if (ReadExactly(upstream, header, kStreamHeaderSize) < kStreamHeaderSize)
    ThrowError(ErrorCode::kShortStreamHeader);
  if (std::memcmp(header, kStreamMagic, 4) != 0)
    ThrowError(ErrorCode::kWrongStreamMagic);
  if (LoadLe32(header + 4) != kStreamVersion)
    ThrowError(ErrorCode::kWrongStreamVersion);
  const uint32_t largestBlockSize = LoadLe32(header + 8);
  if (largestBlockSize == 0)
    ThrowError(ErrorCode::kZeroLargestBlock);
  return largestBlockSize;
}

bool ReadFramedBlock(const ByteSource& upstream, uint32_t largestBlockSize, FramedBlock& block,
                     const BufferGrowth& beforeGrowth) {
  uint8_t header[kBlockHeaderSize];
  const uint64_t got = ReadExactly(upstream, header, kBlockHeaderSize);
  if (got == 0)
    return false;
  if (got < kBlockHeaderSize)
    ThrowError(ErrorCode::kCutBlockHeader);
  block.compressedSize = LoadLe32(header);
  block.uncompressedSize = LoadLe32(header + 4);
  if (block.uncompressedSize > largestBlockSize)
    ThrowError(ErrorCode::kBlockTooLarge);

  const auto grow = [&](uint64_t size, uint64_t capacity) {
    if (beforeGrowth)
      beforeGrowth(size);
    ResizeBlockBuffer(block.data, static_cast<size_t>(size), static_cast<size_t>(capacity));
  };
  // A block no larger than a legitimate one of its decoded size gets its whole buffer before it
  // is read, with room for any such block: grown step by step, the buffer would move what was
  // read into fresh memory at each step, and again for each block larger than the ones before.
  // The room follows the block's decoded size, which the decoded buffer takes anyway, and not
  // the header's bound, which may be generous (a 32-bit process could not reserve gigabytes).
  const uint64_t legitimate = LargestFramedSize(block.uncompressedSize);
  if (block.compressedSize <= legitimate && block.data.size() < block.compressedSize)
    grow(block.compressedSize, legitimate);
  // A larger size is claimed only by a damaged field. The buffer then grows with the data that
  // actually arrives, at most doubling each time, so that the field cannot make the reader
  // reserve gigabytes before the stream ends.
  uint64_t have = 0;
  while (have < block.compressedSize) {
    if (block.data.size() <= have) {
      grow(std::min<uint64_t>(std::max<uint64_t>(block.data.size() * 2, kInitialBuffer),
                              block.compressedSize),
           0);
    }
    const uint64_t want = std::min<uint64_t>(block.data.size(), block.compressedSize) - have;
    const uint64_t n = ReadExactly(upstream, block.data.data() + have, want);
    have += n;
    if (n < want)
      ThrowError(ErrorCode::kCutBlockData);
  }
  return true;
}

void DecodeFramedBlock(LzmsDecompressor& decompressor, const FramedBlock& block,
                       std::vector<uint8_t>& out) {
  ResizeBlockBuffer(out, block.uncompressedSize);
  size_t produced = 0;
  if (!decompressor.Decompress(block.data.data(), block.compressedSize, out.data(), out.size(),
                               &produced)) {
    if (decompressor.GaveUp())
      ThrowCancelled();
    ThrowError(ErrorCode::kBlockDecodeFailed);
  }
  if (produced != block.uncompressedSize)
    ThrowError(ErrorCode::kBlockSizeMismatch);
}

}  // namespace qlmrdl
