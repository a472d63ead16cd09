/*
 * Hands out decoded blocks from the front of the queue, either copied by Read or lent in place by
 * Lend. Both first report a boundary left by the previous call, then let TakeFront find a block
 * with bytes left. current_ and position_ carry a partly used block from one call to the next.
 */
#include "pipeline/ordered_hand_over.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"

namespace qlmrdl {

bool OrderedHandOver::TakeFront() {
  // Only Lend leaves a used-up block current, because its caller may still be reading those bytes.
  if (current_ != nullptr && position_ == current_->decoded.size()) {
    current_ = nullptr;  // lent to its end
    queue_.PopFront();
  }
  while (current_ == nullptr && !ended_) {
    BlockSlot* slot = queue_.WaitFront(cancelRequested_);
    if (slot == nullptr)
      ThrowCancelled();  // the pipeline is being torn down
    if (slot->state == BlockSlot::State::Failed)
      std::rethrow_exception(slot->failure);  // stays at the front: a later read meets it again
    if (slot->state == BlockSlot::State::End) {
      ended_ = true;
    } else if (slot->decoded.empty()) {
      queue_.PopFront();
    } else {
      current_ = slot;
      position_ = 0;
    }
  }
  return current_ != nullptr;
}

void OrderedHandOver::AtReadStart() {
  if (!onBoundary_)
    return;
  if (current_ != nullptr && position_ == current_->decoded.size() && current_->end) {
    boundary_.reset();
    onBoundary_(*current_->end);  // lent to its end by the last call
  } else if (boundary_) {
    // Cleared before the hook runs, so a hook that throws is not told the same boundary again.
    const PayloadPosition at = std::move(*boundary_);
    boundary_.reset();
    onBoundary_(at);
  }
}

uint64_t OrderedHandOver::Read(uint8_t* buffer, uint64_t capacity) {
  if (capacity == 0)
    return 0;
  AtReadStart();
  uint64_t total = 0;
  while (total < capacity && TakeFront()) {
    const uint64_t k = std::min<uint64_t>(capacity - total, current_->decoded.size() - position_);
    std::memcpy(buffer + total, current_->decoded.data() + position_, k);
    position_ += k;
    total += k;
    if (position_ == current_->decoded.size()) {
      // With two blocks of 100 bytes, a read of 200 records only the second block's end and a read
      // of 150 records none. Copied before PopFront gives the slot up.
      if (total == capacity && onBoundary_)
        boundary_ = current_->end;
      current_ = nullptr;
      queue_.PopFront();
    }
  }
  return total;
}

std::span<const uint8_t> OrderedHandOver::Lend(uint64_t most) {
  if (most == 0)
    return {};
  AtReadStart();
  if (!TakeFront())
    return {};
  const uint64_t k = std::min<uint64_t>(most, current_->decoded.size() - position_);
  const std::span<const uint8_t> lent(current_->decoded.data() + position_, static_cast<size_t>(k));
  position_ += k;
  return lent;
}

}  // namespace qlmrdl
