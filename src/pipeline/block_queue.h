// The blocks in flight between the read-ahead, the decode threads and the extractor, kept in
// stream order. Each slot goes Reading -> Framed -> Decoding -> Ready; a slot can instead end
// as Failed (the failure met at that point of the stream) or End (the stream's clean end).
// The number of slots is bounded, which bounds the memory of the whole pipeline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/lzms_block_frame.h"

namespace qlmrdl {

struct BlockSlot {
  enum class State { Reading, Framed, Decoding, Ready, Failed, End };

  State state = State::Reading;  // guarded by the queue's lock
  FramedBlock framed;            // written by the read-ahead while Reading
  std::vector<uint8_t> decoded;  // written by one decoder while Decoding
  std::exception_ptr failure;    // set before the slot is published as Failed
};

class BlockQueue {
 public:
  // At most `capacity` slots (at least 1) are in flight, from the start of their reading to the
  // end of their consumption.
  explicit BlockQueue(size_t capacity);

  // Read-ahead side. Waits for room and appends a slot in state Reading; nullptr once stopped.
  BlockSlot* BeginBlock();
  // Publishes a slot that was Reading as Framed, Failed or End.
  void Publish(BlockSlot* slot, BlockSlot::State state);

  // Decoder side. Waits for the oldest Framed slot and marks it Decoding; nullptr once stopped.
  BlockSlot* TakeForDecoding();
  // Publishes a slot that was Decoding as Ready or Failed.
  void FinishDecoding(BlockSlot* slot, BlockSlot::State state);

  // Consumer side. Waits until the oldest slot is Ready, Failed or End. CancelledException as
  // soon as `cancelRequested` is seen, nullptr once stopped.
  BlockSlot* WaitFront(const std::atomic<bool>& cancelRequested);
  // Drops the oldest slot, making room for the read-ahead.
  void PopFront();

  // Wakes every waiter; from now on the waits return nullptr.
  void Stop();

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<BlockSlot>> slots_;
  // Consumed slots keep their grown buffers for the next blocks: fresh multi-megabyte buffers
  // for every block cost page faults and zero-filling on every core.
  std::vector<std::unique_ptr<BlockSlot>> spare_;
  bool stopped_ = false;
};

}  // namespace qlmrdl
