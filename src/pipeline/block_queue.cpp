#include "pipeline/block_queue.h"

#include <algorithm>
#include <chrono>

#include "core/errors.h"

namespace qlmrdl {

namespace {

// How often a waiting consumer looks at the cancel flag, which nobody signals.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

}  // namespace

BlockQueue::BlockQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

BlockSlot* BlockQueue::BeginBlock() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || slots_.size() < capacity_; });
  if (stopped_)
    return nullptr;
  if (spare_.empty()) {
    slots_.push_back(std::make_unique<BlockSlot>());
  } else {
    slots_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    slots_.back()->state = BlockSlot::State::Reading;
    slots_.back()->failure = nullptr;
  }
  return slots_.back().get();
}

void BlockQueue::Publish(BlockSlot* slot, BlockSlot::State state) {
  {
    std::lock_guard lock(mutex_);
    slot->state = state;
  }
  changed_.notify_all();
}

BlockSlot* BlockQueue::TakeForDecoding() {
  std::unique_lock lock(mutex_);
  BlockSlot* found = nullptr;
  changed_.wait(lock, [&] {
    if (stopped_)
      return true;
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
  Publish(slot, state);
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
    }
    changed_.wait_for(lock, kCancelPoll);
  }
}

void BlockQueue::PopFront() {
  {
    std::lock_guard lock(mutex_);
    if (!slots_.empty()) {
      spare_.push_back(std::move(slots_.front()));
      slots_.pop_front();
    }
  }
  changed_.notify_all();
}

void BlockQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace qlmrdl
