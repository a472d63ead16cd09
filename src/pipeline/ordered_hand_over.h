// The extractor's side of the queue: decoded blocks strictly in stream order, read like the
// block reader, with each failure met exactly where a single thread would have met it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "pipeline/block_queue.h"

namespace qlmrdl {

class OrderedHandOver {
 public:
  OrderedHandOver(BlockQueue& queue, const std::atomic<bool>& cancelRequested)
      : queue_(queue), cancelRequested_(cancelRequested) {}

  // Fills the buffer across as many blocks as needed; less than the capacity only at the end.
  // Rethrows a block's failure when reading reaches it. Runs on the job's worker thread.
  uint64_t Read(uint8_t* buffer, uint64_t capacity);
  // The same bytes lent from the front block, at most its rest (a ByteLender). The block stays
  // in the queue until the next call.
  std::span<const uint8_t> Lend(uint64_t most);

  // Runs when a read begins right after a block's last byte was handed out, with the position
  // the read-ahead recorded after that block (blocks without one are passed over).
  void OnBlockBoundary(std::function<void(const PayloadPosition&)> hook) {
    onBoundary_ = std::move(hook);
  }

 private:
  void AtReadStart();
  // Makes the front block with bytes left current: false at the end of the stream.
  bool TakeFront();

  BlockQueue& queue_;
  const std::atomic<bool>& cancelRequested_;
  BlockSlot* current_ = nullptr;  // the front slot while its bytes are handed out
  uint64_t position_ = 0;
  bool ended_ = false;
  std::function<void(const PayloadPosition&)> onBoundary_;
  std::optional<PayloadPosition> boundary_;  // a read ended right after this block
};

}  // namespace qlmrdl
