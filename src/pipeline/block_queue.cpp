/*
 * Passes blocks from one reader through several decoders to one consumer in stream order, with one
 * mutex and one condition variable for all of them. Slots join the deque at the back and leave at
 * the front; decoders may finish out of order, but the consumer looks only at the front. A running
 * byte total, made of the amount recorded in each slot, holds the reader back, and consumed slots
 * are recycled with their buffers.
 */
#include "pipeline/block_queue.h"

#include <algorithm>
#include <chrono>

#include "core/errors.h"

namespace qlmrdl {

namespace {

// How often a waiting consumer looks at the cancel flag, which nobody signals.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

uint64_t BufferBytes(const BlockSlot& slot) {
  return slot.framed.data.size() + slot.decoded.size();
}

void Release(std::vector<uint8_t>& buffer) {
  // clear() would keep the capacity; swapping with an empty vector gives the memory back.
  std::vector<uint8_t>().swap(buffer);
}

}  // namespace

// With zero slots BeginBlock could never find room, hence the minimum of one.
BlockQueue::BlockQueue(BlockQueueLimits limits, std::function<void()> onDecodeFailure)
    : limits_{std::max<size_t>(limits.slots, 1), limits.bytes, limits.keptBuffer},
      onDecodeFailure_(std::move(onDecodeFailure)) {
  // Every slot ever made fits, so handing one back never allocates.
  spare_.reserve(limits_.slots);
}

BlockSlot* BlockQueue::BeginBlock() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    if (ReadAheadEnded())
      return true;
    if (slots_.size() >= limits_.slots)
      return false;
    // The spare that would be reused brings its old buffers along, so they count in advance. An
    // empty queue takes it whatever the budget, since no later pop could make room.
    const uint64_t reused = spare_.empty() ? 0 : BufferBytes(*spare_.back());
    return slots_.empty() || held_ + reused <= limits_.bytes;
  });
  if (ReadAheadEnded())
    return nullptr;
  if (spare_.empty()) {
    slots_.push_back(std::make_unique<BlockSlot>());
  } else {
    slots_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  BlockSlot& slot = *slots_.back();
  slot.state = BlockSlot::State::Reading;
  slot.failure = nullptr;
  slot.counted = BufferBytes(slot);
  held_ += slot.counted;
  return &slot;
}

bool BlockQueue::Grow(BlockSlot* slot, uint64_t size) {
  std::unique_lock lock(mutex_);
  // Only growth is charged: from 200 bytes to 300 it is 100, and a request for 150 costs nothing.
  const uint64_t more = size - std::min<uint64_t>(size, slot->framed.data.size());
  changed_.wait(lock, [&] {
    // Nothing can be popped ahead of the oldest slot, so making it wait for room could stall both
    // reader and consumer.
    return ReadAheadEnded() || slot == slots_.front().get() || held_ + more <= limits_.bytes;
  });
  if (ReadAheadEnded())
    return false;
  held_ += more;
  slot->counted += more;
  return true;
}

void BlockQueue::Publish(BlockSlot* slot, BlockSlot::State state) {
  {
    std::lock_guard lock(mutex_);
    // Taking the lock also makes the buffers written before this call visible to the thread that
    // sees the new state.
    slot->state = state;
  }
  changed_.notify_all();
}

void BlockQueue::FailAfterLast(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    afterLast_.failure = std::move(failure);
    afterLast_.state = BlockSlot::State::Failed;
    failedAfterLast_ = true;
  }
  changed_.notify_all();
}

BlockSlot* BlockQueue::TakeForDecoding() {
  std::unique_lock lock(mutex_);
  BlockSlot* found = nullptr;
  changed_.wait(lock, [&] {
    if (stopped_)
      return true;
    // The lock is held from this match until the state changes, so two decoders cannot take the
    // same slot. A decode failure does not end the wait, because earlier blocks are still needed.
    for (const auto& slot : slots_) {
      if (slot->state == BlockSlot::State::Framed) {
        found = slot.get();
        return true;
      }
    }
    return false;
  });
  if (stopped_)
    return nullptr;
  found->state = BlockSlot::State::Decoding;
  return found;
}

void BlockQueue::FinishDecoding(BlockSlot* slot, BlockSlot::State state) {
  if (state == BlockSlot::State::Failed) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !decodeFailed_;
      decodeFailed_ = true;
    }
    // Before anyone can see the failure, so that nothing is requested once it is known.
    if (first && onDecodeFailure_)
      onDecodeFailure_();
  }
  {
    std::lock_guard lock(mutex_);
    // The decoder sized the decoded buffer without waiting: it is counted now, and the
    // read-ahead waits for it to be consumed like for any other.
    const uint64_t now = BufferBytes(*slot);
    // The old charge is swapped for the real size: 500 held, 100 charged and 350 now gives 750,
    // which may exceed the limit.
    held_ = held_ - slot->counted + now;
    slot->counted = now;
    slot->state = state;
  }
  changed_.notify_all();
}

BlockSlot* BlockQueue::WaitFront(const std::atomic<bool>& cancelRequested) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancelRequested.load())
      ThrowCancelled();
    if (stopped_)
      return nullptr;
    if (!slots_.empty()) {
      const BlockSlot::State state = slots_.front()->state;
      if (state == BlockSlot::State::Ready || state == BlockSlot::State::Failed ||
          state == BlockSlot::State::End) {
        return slots_.front().get();
      }
    } else if (failedAfterLast_) {
      return &afterLast_;
    }
    // A timeout or a wakeup meant for another thread just runs the checks again.
    changed_.wait_for(lock, kCancelPoll);
  }
}

// The slot returned by WaitFront must not be used after this, as BeginBlock may hand it out again.
// With an empty deque, as after FailAfterLast, nothing is dropped.
void BlockQueue::PopFront() {
  {
    std::lock_guard lock(mutex_);
    if (!slots_.empty()) {
      BlockSlot& front = *slots_.front();
      held_ -= front.counted;
      front.counted = 0;
      // A buffer that a hostile size field grew goes back now rather than at the end.
      if (front.framed.data.size() > limits_.keptBuffer)
        Release(front.framed.data);
      if (front.decoded.size() > limits_.keptBuffer)
        Release(front.decoded);
      spare_.push_back(std::move(slots_.front()));
      slots_.pop_front();
    }
  }
  changed_.notify_all();
}

void BlockQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiter between its check and its sleep cannot miss the wakeup.
    stopped_ = true;
  }
  changed_.notify_all();
}

uint64_t BlockQueue::HeldBytes() {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace qlmrdl
