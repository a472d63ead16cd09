#include "pipeline/block_read_ahead.h"

namespace qlmrdl {

void RunBlockReadAhead(const ByteSource& upstream, uint32_t largestBlockSize, BlockQueue& queue) {
  for (;;) {
    BlockSlot* slot = queue.BeginBlock();
    if (slot == nullptr)
      return;
    try {
      if (!ReadFramedBlock(upstream, largestBlockSize, slot->framed)) {
        queue.Publish(slot, BlockSlot::State::End);
        return;
      }
    } catch (...) {
      slot->failure = std::current_exception();
      queue.Publish(slot, BlockSlot::State::Failed);
      return;
    }
    queue.Publish(slot, BlockSlot::State::Framed);
  }
}

}  // namespace qlmrdl
