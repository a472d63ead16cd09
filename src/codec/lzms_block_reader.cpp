/*
 * Serves a compressed stream as plain bytes, holding one decoded block at a time. Read copies out
 * of that block and Lend points into it; both advance position_, so calls to the two can be mixed.
 * Once position_ reaches the block's end, the next block is decoded into the same buffer, so a
 * lent span must be used before the next Read or Lend.
 */
#include "codec/lzms_block_reader.h"

#include <algorithm>
#include <cstring>

namespace qlmrdl {

// The decompressor member exists by the time the body runs, so a failure to make it is
// reported before anything is read.
LzmsBlockReader::LzmsBlockReader(ByteSource upstream, const std::atomic<bool>* cancelRequested)
    : upstream_(std::move(upstream)),
      decompressor_(cancelRequested),
      largestBlockSize_(ReadStreamHeader(upstream_)) {}

LzmsBlockReader::LzmsBlockReader(ByteSource upstream, uint32_t largestBlockSize,
                                 const std::atomic<bool>* cancelRequested)
    : upstream_(std::move(upstream)),
      decompressor_(cancelRequested),
      largestBlockSize_(largestBlockSize) {}

bool LzmsBlockReader::DecodeNextBlock() {
  if (!ReadFramedBlock(upstream_, largestBlockSize_, framed_))
    return false;
  DecodeFramedBlock(decompressor_, framed_, blockBuffer_);
  position_ = 0;
  return true;
}

uint64_t LzmsBlockReader::Read(uint8_t* buffer, uint64_t capacity) {
  // Tested once per call: a Read that runs across three blocks calls the hook at most once, at its
  // start.
  if (capacity > 0 && position_ == blockBuffer_.size() && onBoundary_)
    onBoundary_();
  uint64_t total = 0;
  while (total < capacity) {
    if (position_ == blockBuffer_.size()) {
      if (!DecodeNextBlock())
        return total;
      continue;  // a block of 0 bytes hands out nothing
    }
    const uint64_t k = std::min<uint64_t>(capacity - total, blockBuffer_.size() - position_);
    std::memcpy(buffer + total, blockBuffer_.data() + position_, k);
    position_ += k;
    total += k;
  }
  return total;
}

std::span<const uint8_t> LzmsBlockReader::Lend(uint64_t most) {
  if (most == 0)
    return {};
  if (position_ == blockBuffer_.size() && onBoundary_)
    onBoundary_();
  // Loops because an empty span tells the caller the stream has ended, so blocks of 0 bytes must
  // be passed over.
  while (position_ == blockBuffer_.size()) {
    if (!DecodeNextBlock())
      return {};
  }
  const uint64_t k = std::min<uint64_t>(most, blockBuffer_.size() - position_);
  const std::span<const uint8_t> lent(blockBuffer_.data() + position_, static_cast<size_t>(k));
  position_ += k;
  return lent;
}

}  // namespace qlmrdl
