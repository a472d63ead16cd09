// The decode threads: each takes the oldest framed block from the queue and decodes it with a
// decompressor of its own, so blocks decode in parallel while the queue keeps their order.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "codec/lzms_decompressor.h"
#include "pipeline/block_queue.h"

namespace qlmrdl {

class DecodePool {
 public:
  // Makes `threads` decompressors (at least one) on the calling thread, so that "code 201" comes
  // before anything is read; no thread runs yet.
  explicit DecodePool(size_t threads);
  ~DecodePool();  // joins the threads; stop the queue first
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Starts a thread per decompressor, but no more than `most`, on `queue`; each runs until the
  // queue stops. Throws std::system_error when a thread cannot be started; those already
  // running then wait for the queue to stop like the others.
  void Start(BlockQueue& queue, size_t most);
  void Join();

  size_t size() const { return decompressors_.size(); }

 private:
  std::vector<std::unique_ptr<LzmsDecompressor>> decompressors_;
  std::vector<std::thread> threads_;
};

// One decode thread's loop, exposed for tests.
void RunDecoder(LzmsDecompressor& decompressor, BlockQueue& queue);

}  // namespace qlmrdl
