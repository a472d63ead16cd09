// Turns an "lzms-block" stream back into the bytes it was made from, one block at a time.
#pragma once

#include <atomic>
#include <cstdint>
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

  // Fills the buffer across as many blocks as needed; less than the capacity only at the end.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);
  // The same bytes lent from the current block: at most its rest (a ByteLender).
  std::span<const uint8_t> Lend(uint64_t most);

 private:
  bool DecodeNextBlock();  // false at a clean end; codes 206 to 210

  ByteSource upstream_;
  LzmsDecompressor decompressor_;
  uint32_t largestBlockSize_ = 0;
  FramedBlock framed_;
  std::vector<uint8_t> blockBuffer_;  // exactly the current block
  uint64_t position_ = 0;
};

}  // namespace qlmrdl
