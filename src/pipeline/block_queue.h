// The blocks in flight between the read-ahead, the decode threads and the extractor, kept in
// stream order. Each slot goes Reading -> Framed -> Decoding -> Ready; a slot can instead end
// as Failed (the failure met at that point of the stream) or End (the stream's clean end).
// Both the number of slots and the bytes their buffers hold are bounded, which bounds the
// memory of the whole pipeline whatever sizes the stream announces.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/lzms_block_frame.h"
#include "pipeline/payload_position.h"

namespace qlmrdl {

struct BlockSlot {
  enum class State { Reading, Framed, Decoding, Ready, Failed, End };

  State state = State::Reading;        // guarded by the queue's lock
  FramedBlock framed;                  // written by the read-ahead while Reading
  std::vector<uint8_t> decoded;        // written by one decoder while Decoding
  std::exception_ptr failure;          // set before the slot is published as Failed
  std::optional<PayloadPosition> end;  // the payload right after the block, when asked for
  uint64_t counted = 0;                // buffer bytes held against the budget; the queue's lock
};

struct BlockQueueLimits {
  size_t slots = 1;                  // at least 1
  uint64_t bytes = UINT64_MAX;       // buffer bytes of the slots in flight
  uint64_t keptBuffer = UINT64_MAX;  // a consumed slot's buffers beyond this are freed
};

class BlockQueue {
 public:
  // `onDecodeFailure` runs once, outside the lock, when the first block fails to decode and
  // before anyone can see that failure: the owner stops the downloads there, since nothing
  // after that block can be used.
  explicit BlockQueue(BlockQueueLimits limits, std::function<void()> onDecodeFailure = nullptr);

  // Read-ahead side. Waits for a free slot within the budget and appends it in state Reading;
  // nullptr once stopped or once a block failed to decode.
  BlockSlot* BeginBlock();
  // Waits until the compressed buffer of `slot` (Reading) may grow to `size` bytes: at once
  // when the budget has room or when the slot is the oldest in flight, since the consumer
  // waits for that one. False once stopped or once a block failed to decode.
  bool Grow(BlockSlot* slot, uint64_t size);
  // Publishes a slot that was Reading as Framed, Failed or End.
  void Publish(BlockSlot* slot, BlockSlot::State state);
  // A failure of the read-ahead outside any slot (one could not be made): the consumer meets
  // it after the slots already in flight. Allocates nothing.
  void FailAfterLast(std::exception_ptr failure);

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

  // The buffer bytes of the slots in flight, for tests.
  uint64_t HeldBytes();

 private:
  bool ReadAheadEnded() const { return stopped_ || decodeFailed_; }

  const BlockQueueLimits limits_;
  const std::function<void()> onDecodeFailure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<BlockSlot>> slots_;
  // Consumed slots keep their grown buffers for the next blocks: fresh multi-megabyte buffers
  // for every block cost page faults and zero-filling on every core.
  std::vector<std::unique_ptr<BlockSlot>> spare_;
  uint64_t held_ = 0;
  BlockSlot afterLast_;  // Failed once FailAfterLast ran
  bool failedAfterLast_ = false;
  bool decodeFailed_ = false;
  bool stopped_ = false;
};

}  // namespace qlmrdl
