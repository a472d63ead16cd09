// The decode stage: the tar stream decoded from the part stream, by one block reader or the
// other, with one shape for the stages above it: the bytes, and at each block boundary where
// the payload stood and how many decoded bytes had been handed out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

#include "codec/lzms_block_reader.h"
#include "pipeline/parallel_block_reader.h"
#include "pipeline/part_stream.h"
#include "pipeline/payload_position.h"

namespace qlmrdl {

// `payload`: the part stream's position just after the block's last byte; `handedOut`: the
// decoded bytes read or lent before the boundary, counted from the stream's start.
using BlockBoundaryHook = std::function<void(const PayloadPosition& payload, uint64_t handedOut)>;

// Where a stream is taken up again: at a block boundary an earlier run recorded.
struct DecodeResume {
  uint32_t largestBlockSize = 0;  // from the header the earlier run read
  uint64_t handedOut = 0;
};

class DecodedStream {
 public:
  // Reads the stream header (codes 201 to 205) unless `resume` is set. `threads`: 1 decodes on
  // the calling thread as it reads; more (0: one per hardware thread) decode ahead on threads of
  // their own, and stop
  // `stopDownloads` when they end early. With `tracksPosition`, boundary hooks are told the
  // payload position (at some cost per block).
  DecodedStream(PartStream& parts, unsigned threads, std::stop_source stopDownloads,
                const std::atomic<bool>& cancelRequested, const std::optional<DecodeResume>& resume,
                bool tracksPosition);

  uint64_t Read(uint8_t* buffer, uint64_t capacity);
  std::span<const uint8_t> Lend(uint64_t most);  // a ByteLender
  uint32_t largestBlockSize() const;
  void OnBlockBoundary(BlockBoundaryHook hook);

 private:
  std::optional<LzmsBlockReader> serial_;
  std::optional<ParallelBlockReader> parallel_;
  PartStream& parts_;
  uint64_t handedOut_;
};

}  // namespace qlmrdl
