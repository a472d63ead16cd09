#include "pipeline/parallel_block_reader.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "pipeline/block_read_ahead.h"

namespace qlmrdl {

size_t BlocksInFlight(size_t decodeThreads, uint32_t largestBlockSize) {
  // One being read, one per decoder, one being handed out, and as many again ready to go.
  const uint64_t wanted = 2 * static_cast<uint64_t>(std::max<size_t>(decodeThreads, 1)) + 2;
  const uint64_t affordable = kBlockBufferBudget / (2 * static_cast<uint64_t>(largestBlockSize));
  return static_cast<size_t>(std::max<uint64_t>(2, std::min(wanted, affordable)));
}

BlockQueueLimits ReadAheadLimits(size_t decodeThreads, uint32_t largestBlockSize) {
  const uint64_t largest = largestBlockSize;
  // A block holds its decoded bytes and its compressed ones.
  const uint64_t perBlock = largest + LargestFramedSize(largest);
  return {BlocksInFlight(decodeThreads, largestBlockSize),
          std::max(kBlockBufferBudget, 2 * perBlock), std::max<uint64_t>(2 * largest, 1 << 20)};
}

ParallelBlockReader::ParallelBlockReader(ByteSource upstream, std::stop_source stopUpstream,
                                         const std::atomic<bool>& cancelRequested,
                                         size_t decodeThreads, const ThreadStarter& startThread,
                                         uint32_t largestBlockSize,
                                         std::function<PayloadPosition()> position)
    : upstream_(std::move(upstream)),
      position_(std::move(position)),
      stopUpstream_(std::move(stopUpstream)),
      pool_(std::min(decodeThreads, kMostDecodeThreads), &cancelRequested),
      largestBlockSize_(largestBlockSize != 0 ? largestBlockSize : ReadStreamHeader(upstream_)),
      // Nothing after a block that does not decode can be used: the downloads stop there.
      queue_(ReadAheadLimits(pool_.size(), largestBlockSize_),
             [this] { stopUpstream_.request_stop(); }),
      handOver_(queue_, cancelRequested) {
  // Decoders beyond the blocks in flight would never have work. Threads that did start are
  // stopped and joined when the read-ahead cannot start, rather than left waiting on the queue.
  const auto stopStarted = [this] {
    queue_.Stop();
    pool_.Join();
  };
  try {
    pool_.Start(queue_, BlocksInFlight(pool_.size(), largestBlockSize_), startThread);
    readAhead_ =
        startThread([this] { RunBlockReadAhead(upstream_, largestBlockSize_, queue_, position_); });
  } catch (const std::system_error& e) {
    stopStarted();
    ThrowError(std::string("failed to start a thread: ") + e.what());
  } catch (...) {
    stopStarted();
    throw;
  }
}

ParallelBlockReader::~ParallelBlockReader() {
  stopUpstream_.request_stop();
  queue_.Stop();
  if (readAhead_.joinable())
    readAhead_.join();
  pool_.Join();
}

}  // namespace qlmrdl
