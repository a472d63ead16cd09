#include "pipeline/decode_pool.h"

#include <algorithm>

namespace qlmrdl {

void RunDecoder(LzmsDecompressor& decompressor, BlockQueue& queue) {
  while (BlockSlot* slot = queue.TakeForDecoding()) {
    try {
      DecodeFramedBlock(decompressor, slot->framed, slot->decoded);
    } catch (...) {
      slot->failure = std::current_exception();
      queue.FinishDecoding(slot, BlockSlot::State::Failed);
      continue;
    }
    queue.FinishDecoding(slot, BlockSlot::State::Ready);
  }
}

DecodePool::DecodePool(size_t threads) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
    decompressors_.push_back(std::make_unique<LzmsDecompressor>());
}

DecodePool::~DecodePool() {
  Join();
}

void DecodePool::Start(BlockQueue& queue, size_t most) {
  const size_t count = std::min(decompressors_.size(), std::max<size_t>(most, 1));
  for (size_t i = 0; i < count; ++i) {
    LzmsDecompressor* d = decompressors_[i].get();
    threads_.emplace_back([d, &queue] { RunDecoder(*d, queue); });
  }
}

void DecodePool::Join() {
  for (auto& t : threads_) {
    if (t.joinable())
      t.join();
  }
}

}  // namespace qlmrdl
