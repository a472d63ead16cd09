#include "pipeline/decode_pool.h"

#include <algorithm>

namespace qlmrdl {

void RunDecoder(LzmsDecompressor& decompressor, BlockQueue& queue) {
  while (BlockSlot* slot = queue.TakeForDecoding()) {
    try {
      DecodeFramedBlock(decompressor, slot->framed, slot->decoded);
    } catch (...) {
      // Stored before the slot is handed back, since the reader rethrows it from there. Leaving
      // the thread's function instead would end the process.
      slot->failure = std::current_exception();
      queue.FinishDecoding(slot, BlockSlot::State::Failed);
      continue;
    }
    queue.FinishDecoding(slot, BlockSlot::State::Ready);
  }
}

DecodePool::DecodePool(size_t threads, const std::atomic<bool>* giveUp) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
    decompressors_.push_back(std::make_unique<LzmsDecompressor>(giveUp));
}

DecodePool::~DecodePool() {
  Join();
}

void DecodePool::Start(BlockQueue& queue, size_t most, const ThreadStarter& startThread) {
  const size_t count = std::min(decompressors_.size(), std::max<size_t>(most, 1));
  // Keeps push_back from reallocating: a failed allocation there would destroy a running, joinable
  // thread, which ends the process.
  threads_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    LzmsDecompressor* d = decompressors_[i].get();
    try {
      threads_.push_back(startThread([d, &queue] { RunDecoder(*d, queue); }));
    } catch (...) {
      // At the process's thread limit, fewer decoders still decode every block.
      if (threads_.empty())
        throw;
      return;
    }
  }
}

void DecodePool::Join() {
  for (auto& t : threads_) {
    if (t.joinable())
      t.join();
  }
}

}  // namespace qlmrdl
