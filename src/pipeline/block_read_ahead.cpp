#include "pipeline/block_read_ahead.h"

#include "core/errors.h"

namespace qlmrdl {

void RunBlockReadAhead(const ByteSource& upstream, uint32_t largestBlockSize, BlockQueue& queue,
                       const std::function<PayloadPosition()>& position) {
  // Nothing may leave this thread: what fails outside a slot (a slot that cannot be made) is
  // handed to the consumer after the last slot.
  try {
    for (;;) {
      BlockSlot* slot = queue.BeginBlock();
      if (slot == nullptr)
        return;
      try {
        const BufferGrowth withinBudget = [&queue, slot](uint64_t size) {
          if (!queue.Grow(slot, size))
            ThrowCancelled();  // nobody reads this slot any more
        };
        if (!ReadFramedBlock(upstream, largestBlockSize, slot->framed, withinBudget)) {
          queue.Publish(slot, BlockSlot::State::End);
          return;
        }
        if (position)
          slot->end = position();
        else
          slot->end.reset();
      } catch (...) {
        slot->failure = std::current_exception();
        queue.Publish(slot, BlockSlot::State::Failed);
        return;
      }
      queue.Publish(slot, BlockSlot::State::Framed);
    }
  } catch (...) {
    queue.FailAfterLast(std::current_exception());
  }
}

}  // namespace qlmrdl
