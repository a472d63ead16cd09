// Encodes a byte stream into the "lzms-block" format: the stream header, then blocks of at most
// the block size, each one LZMS container buffer. Blocks are compressed in parallel, one wimlib
// compressor per worker, and written in order. A block equal to the one before it (a run of
// zeros in a disk image) is not compressed again: it is written as the same bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qlmrdl::pack {

using Sink = std::function<void(const uint8_t* data, size_t size)>;

// One container buffer holding `size` bytes in one block, compressed when that makes it
// smaller and stored otherwise. `compressor` is a wimlib LZMS compressor for at least `size`.
std::vector<uint8_t> EncodeContainer(const uint8_t* data, size_t size, void* compressor);

class BlockCompressor {
 public:
  // Writes the stream header to `sink` at once.
  BlockCompressor(uint32_t blockSize, unsigned workers, Sink sink);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  void Write(const uint8_t* data, size_t size);
  // Compresses what is left and waits until every block went to the sink.
  void Finish();

  uint64_t bytesIn() const { return bytesIn_; }
  uint64_t bytesOut() const { return bytesOut_; }

 private:
  struct Job {
    uint64_t index;
    std::vector<uint8_t> data;
  };

  void Submit();
  void WorkerLoop();
  void WriteReady(bool waitForAll);

  const uint32_t blockSize_;
  Sink sink_;
  std::vector<uint8_t> current_;
  std::vector<uint8_t> previous_;     // the last block submitted, to see repeats
  std::vector<uint8_t> lastWritten_;  // the last block that went to the sink, framed
  uint64_t nextIndex_ = 0;
  uint64_t nextToWrite_ = 0;
  uint64_t bytesIn_ = 0;
  uint64_t bytesOut_ = 0;
  size_t maxInFlight_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::map<uint64_t, std::vector<uint8_t>> done_;  // framed blocks; empty: a repeat
  bool stopping_ = false;
  bool failed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qlmrdl::pack
