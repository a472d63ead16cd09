#include "pipeline/parallel_block_reader.h"

#include <algorithm>

#include "pipeline/block_read_ahead.h"

namespace qlmrdl {

size_t BlocksInFlight(size_t decodeThreads, uint32_t largestBlockSize) {
  // One being read, one per decoder, one being handed out, and as many again ready to go.
  const uint64_t wanted = 2 * static_cast<uint64_t>(std::max<size_t>(decodeThreads, 1)) + 2;
  const uint64_t affordable = kBlockBufferBudget / (2 * static_cast<uint64_t>(largestBlockSize));
  return static_cast<size_t>(std::max<uint64_t>(2, std::min(wanted, affordable)));
}

ParallelBlockReader::ParallelBlockReader(ByteSource upstream, std::stop_source stopUpstream,
                                         const std::atomic<bool>& cancelRequested,
                                         size_t decodeThreads)
    : upstream_(std::move(upstream)),
      stopUpstream_(std::move(stopUpstream)),
      pool_(std::min(decodeThreads, kMostDecodeThreads)),
      largestBlockSize_(ReadStreamHeader(upstream_)),
      queue_(BlocksInFlight(pool_.size(), largestBlockSize_)),
      handOver_(queue_, cancelRequested) {
  // Decoders beyond the blocks in flight would never have work. Threads that did start are
  // stopped and joined when a later one cannot start, rather than left waiting on the queue.
  try {
    pool_.Start(queue_, BlocksInFlight(pool_.size(), largestBlockSize_));
    readAhead_ = std::thread([this] { RunBlockReadAhead(upstream_, largestBlockSize_, queue_); });
  } catch (...) {
    queue_.Stop();
    pool_.Join();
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
