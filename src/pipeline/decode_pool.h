// The decode threads: each takes the oldest framed block from the queue and decodes it with a
// decompressor of its own, so blocks decode in parallel while the queue keeps their order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "codec/lzms_decompressor.h"
#include "core/thread_starter.h"
#include "pipeline/block_queue.h"

namespace qlmrdl {

class DecodePool {
 public:
  // Makes `threads` decompressors (at least one) on the calling thread, so that "code 201" comes
  // before anything is read; no thread runs yet. They give up a block once `giveUp` is set.
  DecodePool(size_t threads, const std::atomic<bool>* giveUp);
  ~DecodePool();  // joins the threads; stop the queue first
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Starts a thread per decompressor, but no more than `most`, on `queue`; each runs until the
  // queue stops. When a thread cannot be started the pool makes do with those already running;
  // only a failure to start the first one is thrown.
  void Start(BlockQueue& queue, size_t most, const ThreadStarter& startThread = StartThread);
  void Join();

  size_t size() const { return decompressors_.size(); }

 private:
  std::vector<std::unique_ptr<LzmsDecompressor>> decompressors_;
  std::vector<std::thread> threads_;
};

// One decode thread's loop, exposed for tests.
void RunDecoder(LzmsDecompressor& decompressor, BlockQueue& queue);

}  // namespace qlmrdl
