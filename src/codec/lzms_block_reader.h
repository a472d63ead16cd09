// Turns an "lzms-block" stream back into the bytes it was made from, one block at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/lzms_block_frame.h"
#include "codec/lzms_decompressor.h"
#include "core/byte_source.h"

namespace qlmrdl {

class LzmsBlockReader {
 public:
  // Creates the decompressor ("code 201"), then reads and checks the stream header
  // (codes 202 to 205). A block whose decode gives up on `cancelRequested` (may be null) ends
  // the read with CancelledException.
  explicit LzmsBlockReader(ByteSource upstream, const std::atomic<bool>* cancelRequested = nullptr);
  // For a stream taken up at a block boundary: the header was read by an earlier run.
  LzmsBlockReader(ByteSource upstream, uint32_t largestBlockSize,
                  const std::atomic<bool>* cancelRequested);

  // Runs when a read begins right after a block's last byte was handed out (and before the
  // first block), before the next block is read from upstream.
  void OnBlockBoundary(std::function<void()> hook) { onBoundary_ = std::move(hook); }

  // Fills the buffer across as many blocks as needed; less than the capacity only at the end.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);
  // The same bytes lent from the current block: at most its rest (a ByteLender).
  std::span<const uint8_t> Lend(uint64_t most);

  uint32_t largestBlockSize() const { return largestBlockSize_; }

 private:
  bool DecodeNextBlock();  // false at a clean end; codes 206 to 210

  ByteSource upstream_;
  LzmsDecompressor decompressor_;
  uint32_t largestBlockSize_ = 0;
  FramedBlock framed_;
  std::vector<uint8_t> blockBuffer_;  // exactly the current block
  uint64_t position_ = 0;
  std::function<void()> onBoundary_;
};

}  // namespace qlmrdl
