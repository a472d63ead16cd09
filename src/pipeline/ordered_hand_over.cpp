#include "pipeline/ordered_hand_over.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"

namespace qlmrdl {

uint64_t OrderedHandOver::Read(uint8_t* buffer, uint64_t capacity) {
  uint64_t total = 0;
  while (total < capacity && !ended_) {
    if (current_ == nullptr) {
      BlockSlot* slot = queue_.WaitFront(cancelRequested_);
      if (slot == nullptr)
        ThrowCancelled();  // the pipeline is being torn down
      if (slot->state == BlockSlot::State::Failed)
        std::rethrow_exception(slot->failure);  // stays at the front: a later read meets it again
      if (slot->state == BlockSlot::State::End) {
        ended_ = true;
        break;
      }
      current_ = slot;
      position_ = 0;
    }
    const uint64_t k = std::min<uint64_t>(capacity - total, current_->decoded.size() - position_);
    std::memcpy(buffer + total, current_->decoded.data() + position_, k);
    position_ += k;
    total += k;
    if (position_ == current_->decoded.size()) {
      current_ = nullptr;
      queue_.PopFront();
    }
  }
  return total;
}

}  // namespace qlmrdl
