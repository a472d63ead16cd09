/*
 * Cuts a byte stream into fixed-size blocks, compresses them on worker threads and hands the
 * framed results to the sink in their original order. Write fills current_, Submit numbers each
 * block and queues it unless it repeats the one before, workers put their results in done_, and
 * WriteReady passes them on by index. The sink runs on the caller's thread, outside the lock;
 * mutex_ guards the queue, the results and the stop and failure flags. Finish must follow the last
 * Write, or the tail and the blocks still in flight are not written.
 */
#include "block_compressor.h"

#include <wimlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/lzms_block_reader.h"
#include "codec/lzms_container.h"

namespace qlmrdl::pack {

std::vector<uint8_t> EncodeContainer(const uint8_t* data, size_t size, void* compressor) {
  // Sized for the worst case, a stored block; the resize at the end cuts it to what was used.
  std::vector<uint8_t> out(kContainerHeaderSize + 4 + size);
  uint8_t* header = out.data();
  std::memcpy(header, kContainerSignature, 4);
  StoreLe16(header + 4, static_cast<uint16_t>(kContainerHeaderSize));
  header[7] = kContainerAlgorithmLzms;
  StoreLe64(header + 8, size);
  StoreLe32(header + 16, static_cast<uint32_t>(size));
  StoreLe16(header + 20, 0);
  StoreLe16(header + 22, 0);
  header[6] = ContainerCheckByte(header);

  uint8_t* block = out.data() + kContainerHeaderSize + 4;
  // wimlib answers 0 when the data does not shrink (and for inputs of 0 to 3 bytes); such a
  // block is stored. It also must not produce an odd size, which decoders refuse.
  size_t compressed = 0;
  if (size >= 4) {
    // The limit of size - 1 keeps compressed output shorter than the input, so a length equal to
    // size occurs only for stored blocks: 10 bytes give at most 9 compressed, and a result of 7
    // would be odd, so the 10 bytes are stored.
    compressed =
        wimlib_compress(data, size, block, size - 1, static_cast<wimlib_compressor*>(compressor));
  }
  if (compressed == 0 || compressed % 2 != 0) {
    std::memcpy(block, data, size);
    compressed = size;
  }
  StoreLe32(out.data() + kContainerHeaderSize, static_cast<uint32_t>(compressed));
  out.resize(kContainerHeaderSize + 4 + compressed);
  return out;
}

BlockCompressor::BlockCompressor(uint32_t blockSize, unsigned workers, Sink sink)
    : blockSize_(blockSize), sink_(std::move(sink)), maxInFlight_(2 * std::max(1u, workers)) {
  if (blockSize == 0 || blockSize > kContainerMaxBlockSize) {
    throw std::runtime_error("block size must be between 1 byte and 64 MiB");
  }
  uint8_t header[kStreamHeaderSize] = {};
  std::memcpy(header, kStreamMagic, 4);
  StoreLe32(header + 4, kStreamVersion);
  StoreLe32(header + 8, blockSize);
  sink_(header, sizeof header);
  bytesOut_ = sizeof header;
  current_.reserve(blockSize);
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
}

// Workers leave only once jobs_ is empty, so blocks already queued are still compressed before the
// joins return, but nothing more reaches the sink.
BlockCompressor::~BlockCompressor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& t : workers_)
    t.join();
}

void BlockCompressor::Write(const uint8_t* data, size_t size) {
  bytesIn_ += size;
  while (size > 0) {
    const size_t n = std::min<size_t>(size, blockSize_ - current_.size());
    current_.insert(current_.end(), data, data + n);
    data += n;
    size -= n;
    if (current_.size() == blockSize_)
      Submit();
  }
}

void BlockCompressor::Finish() {
  if (!current_.empty())
    Submit();
  WriteReady(true);
}

void BlockCompressor::Submit() {
  const bool repeat = nextIndex_ > 0 && current_ == previous_;
  // Copied before current_ is moved into the job. A repeat leaves it alone, so in a run of equal
  // blocks each is compared with the same bytes.
  if (!repeat)
    previous_ = current_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A framed block is never empty, so an empty one stands for "the block before, again".
    if (repeat) {
      done_.emplace(nextIndex_++, std::vector<uint8_t>());
    } else {
      jobs_.push_back(Job{nextIndex_++, std::move(current_)});
    }
  }
  changed_.notify_all();
  if (repeat) {
    current_.clear();
  } else {
    current_ = std::vector<uint8_t>();
    current_.reserve(blockSize_);
  }
  WriteReady(false);
}

// Writes finished blocks in order. Keeps at most maxInFlight_ blocks between the producer and
// the sink, so memory stays at a few blocks per worker whatever the stream's size.
void BlockCompressor::WriteReady(bool waitForAll) {
  for (;;) {
    std::vector<uint8_t> block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto mustWait = [&] {
        const uint64_t inFlight = nextIndex_ - nextToWrite_;
        return waitForAll ? inFlight > 0 : inFlight >= maxInFlight_;
      };
      // With 4 workers maxInFlight_ is 8: once the eighth block is submitted and none is written,
      // 8 - 0 = 8 makes the producer wait for block 0. Below the limit it takes only what is
      // ready.
      changed_.wait(lock, [&] { return failed_ || done_.count(nextToWrite_) > 0 || !mustWait(); });
      if (failed_)
        throw std::runtime_error("LZMS compression failed");
      auto it = done_.find(nextToWrite_);
      if (it == done_.end())
        return;
      block = std::move(it->second);
      done_.erase(it);
      ++nextToWrite_;
    }
    // Blocks leave by index, so at a repeat lastWritten_ holds the framed block just before it,
    // which is sent again without compression.
    if (!block.empty())
      lastWritten_ = std::move(block);
    sink_(lastWritten_.data(), lastWritten_.size());
    bytesOut_ += lastWritten_.size();
  }
}

void BlockCompressor::WorkerLoop() {
  wimlib_compressor* compressor = nullptr;
  // Each worker has a compressor of its own; if one cannot be created, the next WriteReady throws
  // even when other workers are running.
  if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, blockSize_, 0, &compressor) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    return;
  }
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty())
        break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::vector<uint8_t> container = EncodeContainer(job.data.data(), job.data.size(), compressor);
    std::vector<uint8_t> block(kBlockHeaderSize + container.size());
    StoreLe32(block.data(), static_cast<uint32_t>(container.size()));
    StoreLe32(block.data() + 4, static_cast<uint32_t>(job.data.size()));
    std::memcpy(block.data() + kBlockHeaderSize, container.data(), container.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.emplace(job.index, std::move(block));
    }
    changed_.notify_all();
  }
  wimlib_free_compressor(compressor);
}

}  // namespace qlmrdl::pack
