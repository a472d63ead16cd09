// The block reader's work spread over threads: a read-ahead thread frames blocks from the part
// stream, a pool decodes them in parallel, and the job's worker thread reads them back in stream
// order. Same bytes, same failures in the same order as LzmsBlockReader.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "core/byte_source.h"
#include "pipeline/block_queue.h"
#include "pipeline/decode_pool.h"
#include "pipeline/ordered_hand_over.h"

namespace qlmrdl {

// Buffers of blocks in flight stay below this unless two blocks alone are larger, whatever
// sizes the blocks announce.
constexpr uint64_t kBlockBufferBudget = 128ull << 20;

// A 32-bit process has 2 to 4 GiB of address space, and every thread's stack reserves some of
// it (8 MiB by default on Linux): a few hundred decode threads would leave no room for the
// blocks, nor for the threads the download itself needs.
constexpr size_t kMostDecodeThreads = sizeof(void*) < 8 ? 64 : SIZE_MAX;

// How many blocks may be in flight: enough to keep every decode thread busy, within the budget
// (a block counts twice its largest size: compressed and decoded), and two at the least.
size_t BlocksInFlight(size_t decodeThreads, uint32_t largestBlockSize);

// The queue's bounds for a stream: BlocksInFlight slots, the byte budget (at least two blocks),
// and compressed buffers kept for reuse up to twice the largest block size.
BlockQueueLimits ReadAheadLimits(size_t decodeThreads, uint32_t largestBlockSize);

class ParallelBlockReader {
 public:
  // Makes the decompressors ("code 201") and reads the stream header (202 to 205) on the calling
  // thread, then starts the threads: `decodeThreads` decoders, at most kMostDecodeThreads and no
  // more than blocks can be in flight, or as many as the process can start (at least one).
  // `stopUpstream` is raised when the reader is destroyed early or a block fails to decode;
  // `upstream` must then end its waits soon (the part stream's downloads watch it).
  // With `largestBlockSize` not 0, the stream is taken up at a block boundary, its header read
  // by an earlier run. With `position` set, the read-ahead asks it after each block and the
  // block boundary hook is told.
  ParallelBlockReader(ByteSource upstream, std::stop_source stopUpstream,
                      const std::atomic<bool>& cancelRequested, size_t decodeThreads,
                      const ThreadStarter& startThread = StartThread, uint32_t largestBlockSize = 0,
                      std::function<PayloadPosition()> position = nullptr);
  // Stops and joins every thread, also while a failure unwinds.
  ~ParallelBlockReader();
  ParallelBlockReader(const ParallelBlockReader&) = delete;
  ParallelBlockReader& operator=(const ParallelBlockReader&) = delete;

  // Worker thread only.
  uint64_t Read(uint8_t* buffer, uint64_t capacity) { return handOver_.Read(buffer, capacity); }
  std::span<const uint8_t> Lend(uint64_t most) { return handOver_.Lend(most); }
  uint32_t largestBlockSize() const { return largestBlockSize_; }
  void OnBlockBoundary(std::function<void(const PayloadPosition&)> hook) {
    handOver_.OnBlockBoundary(std::move(hook));
  }

 private:
  ByteSource upstream_;
  std::function<PayloadPosition()> position_;
  std::stop_source stopUpstream_;
  DecodePool pool_;
  uint32_t largestBlockSize_;
  BlockQueue queue_;
  OrderedHandOver handOver_;
  std::thread readAhead_;
};

}  // namespace qlmrdl
