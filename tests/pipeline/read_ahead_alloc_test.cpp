// An allocation that fails on the read-ahead thread, outside the reading of any block: the
// consumer meets it as a failure after the blocks before it, and the process lives. A program
// of its own, since it replaces the global operator new.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/stream_builder.h"
#include "pipeline/parallel_block_reader.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<std::thread::id> failOn{};

}  // namespace

// The next allocation on the armed thread fails; every other one is malloc's, and so is every
// release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (armed.load() && std::this_thread::get_id() == failOn.load()) {
    armed = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qlmrdl {
namespace {

using namespace testing;

TEST(ReadAheadAllocation, FailureBetweenBlocksReachesTheConsumer) {
  // The second block is larger than the first block's buffer has room for.
  const std::string second = "second block" + std::string(6000, '.');
  const Bytes stream =
      Concat({StreamHeader(8192), StoredBlock("first block"), StoredBlock(second)});
  const size_t firstEnd = stream.size() - StoredBlock(second).size();
  size_t offset = 0;
  // Runs on the read-ahead thread: once the first block is read, its next allocation is the
  // slot for the second block or, when the consumer handed the first slot back already, the
  // second block's larger buffer.
  const ByteSource upstream = [&](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const uint64_t n = std::min<uint64_t>(capacity, stream.size() - offset);
    std::copy_n(stream.begin() + static_cast<ptrdiff_t>(offset), n, buffer);
    offset += n;
    if (offset == firstEnd && std::this_thread::get_id() != failOn.load()) {
      failOn = std::this_thread::get_id();
      armed = true;
    }
    return n;
  };
  const std::atomic<bool> cancel{false};
  ParallelBlockReader reader(upstream, {}, cancel, 2);
  std::string bytes;
  std::string error;
  try {
    // A byte at a time: a read that meets a failure hands out nothing.
    uint8_t byte;
    while (reader.Read(&byte, 1) == 1)
      bytes.push_back(static_cast<char>(byte));
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_FALSE(armed) << "the read-ahead made no allocation after the first block";
  EXPECT_EQ(bytes, "first block") << error;
  EXPECT_EQ(error, std::bad_alloc().what());
}

}  // namespace
}  // namespace qlmrdl
