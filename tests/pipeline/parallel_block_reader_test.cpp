// The parallel block reader against the single-thread one, under hostile timing: upstreams
// that fail, cancel or stall at every position of a small stream, in odd piece sizes.
#include "pipeline/parallel_block_reader.h"

#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "codec/lzms_block_reader.h"
#include "codec/stream_builder.h"
#include "core/errors.h"
#include "pipeline/block_read_ahead.h"
#include "support/payload.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// What a consumer saw: the bytes before the first failure, and the failure's text.
struct Outcome {
  std::string bytes;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.bytes.size() << " bytes, error \"" << o.error << "\"";
}

// Hands out `stream` in pieces of at most `piece` bytes, pausing now and then, and throws
// "code 999" once reading reaches `failAt`.
ByteSource HostileUpstream(const Bytes& stream, size_t failAt, size_t piece, uint32_t seed) {
  auto offset = std::make_shared<size_t>(0);
  auto random = std::make_shared<std::minstd_rand>(seed);
  return [&stream, failAt, piece, offset, random](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    if ((*random)() % 4 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 300));
    if (*offset >= failAt && capacity > 0)
      ThrowError("code 999");
    const uint64_t n =
        std::min<uint64_t>({capacity, piece, stream.size() - *offset, failAt - *offset});
    std::copy_n(stream.begin() + static_cast<ptrdiff_t>(*offset), n, buffer);
    *offset += n;
    return n;
  };
}

// Reads to the end or the first failure. With `lend`, every other step borrows the bytes where
// the reader holds them instead of reading them.
template <typename Reader>
Outcome Consume(Reader& reader, size_t readSize, bool lend = false) {
  Outcome outcome;
  std::vector<uint8_t> buffer(readSize);
  try {
    for (bool borrow = false;; borrow = lend && !borrow) {
      if (borrow) {
        const std::span<const uint8_t> lent = reader.Lend(readSize);
        if (lent.empty())
          break;
        outcome.bytes.append(lent.begin(), lent.end());
      } else if (const uint64_t got = reader.Read(buffer.data(), buffer.size())) {
        outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
      } else {
        break;
      }
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

Outcome Sequential(const Bytes& stream, size_t failAt, size_t piece, size_t readSize,
                   bool lend = false) {
  try {
    LzmsBlockReader reader(HostileUpstream(stream, failAt, piece, 1));
    return Consume(reader, readSize, lend);
  } catch (const std::exception& e) {
    return {"", e.what()};
  }
}

Outcome Parallel(const Bytes& stream, size_t failAt, size_t piece, size_t readSize, size_t threads,
                 bool lend = false) {
  const std::atomic<bool> cancel{false};
  try {
    ParallelBlockReader reader(HostileUpstream(stream, failAt, piece, 2), {}, cancel, threads);
    return Consume(reader, readSize, lend);
  } catch (const std::exception& e) {
    return {"", e.what()};
  }
}

// Five real LZMS blocks, then a stored one.
Bytes CompressedStream() {
  const std::string data = TextBytes(4 * 4096 + 1000, 7);
  const std::string stream = MakePayload(data, 1, 4096).parts[0].second;
  Bytes bytes(stream.begin(), stream.end());
  const Bytes stored = StoredBlock("tail of the stream");
  bytes.insert(bytes.end(), stored.begin(), stored.end());
  return bytes;
}

TEST(ParallelBlockReader, MeetsEveryFailureWhereOneThreadWould) {
  const Bytes good = Concat({StreamHeader(64), StoredBlock(std::string(40, 'a')),
                             StoredBlock(std::string(64, 'b')), StoredBlock("c"),
                             StoredBlock(std::string(50, 'd'))});
  // The third block does not decode ("code 209"); the fourth announces a size its container
  // does not have ("code 210").
  const Bytes broken = Concat({StreamHeader(64), StoredBlock(std::string(40, 'a')),
                               StoredBlock(std::string(30, 'b')), Block(Bytes(30, 0x55), 30),
                               Block(StoredContainer("xyz"), 4), StoredBlock("e")});
  // Reads, or reads and lending in turn. A read that meets a failure hands out nothing of what
  // it gathered, while a lent view ends with its block, so the two ways stop at different bytes
  // of the same stream; they meet the same failure.
  for (const Bytes* stream : {&good, &broken}) {
    for (size_t failAt = 0; failAt <= stream->size(); ++failAt) {
      const size_t piece = 1 + failAt % 7;
      const size_t readSize = failAt % 2 ? 1 : 23;
      const bool lend = failAt / 2 % 2 == 1;
      const Outcome read = Sequential(*stream, failAt, piece, readSize);
      const Outcome expected = lend ? Sequential(*stream, failAt, piece, readSize, true) : read;
      EXPECT_EQ(Parallel(*stream, failAt, piece, readSize, 1 + failAt % 3, lend), expected)
          << "fail at " << failAt << " of " << stream->size() << (lend ? ", lending" : "");
      EXPECT_EQ(expected.error, read.error) << failAt;
      EXPECT_TRUE(expected.bytes.starts_with(read.bytes) || read.bytes.starts_with(expected.bytes))
          << failAt << ": " << read << " / " << expected;
    }
  }
}

TEST(ParallelBlockReader, RealBlocksComeOutInOrderWhateverTheThreadCount) {
  const Bytes stream = CompressedStream();
  const Outcome expected = Sequential(stream, SIZE_MAX, 4096, 1 << 16);
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.bytes.size(), 4 * 4096 + 1000 + 18);
  for (size_t threads : {1, 2, 5}) {
    for (size_t piece : {3, 1000, 1 << 20}) {
      EXPECT_EQ(Parallel(stream, SIZE_MAX, piece, 7 + threads, threads), expected)
          << threads << " threads, upstream pieces of " << piece;
      EXPECT_EQ(Parallel(stream, SIZE_MAX, piece, 1000 * threads, threads, true), expected)
          << threads << " threads lending, upstream pieces of " << piece;
    }
  }
}

TEST(ParallelBlockReader, ReadsAheadOnlyWithinItsBudget) {
  // Blocks of 64 KiB: the budget allows BlocksInFlight(1, 64 KiB) of them before any is read.
  const uint32_t size = 64 << 10;
  Bytes stream = StreamHeader(size);
  for (int i = 0; i < 20; ++i) {
    const Bytes block = StoredBlock(std::string(size, static_cast<char>('a' + i)));
    stream.insert(stream.end(), block.begin(), block.end());
  }
  const size_t budget = BlocksInFlight(1, size);
  const size_t blockBytes = (stream.size() - kStreamHeaderSize) / 20;
  // Read by this thread while the read-ahead advances it.
  auto offset = std::make_shared<std::atomic<size_t>>(0);
  const ByteSource counting = [&stream, offset](uint8_t* buffer, uint64_t capacity) {
    const size_t at = offset->load();
    const uint64_t n = std::min<uint64_t>(capacity, stream.size() - at);
    std::copy_n(stream.begin() + static_cast<ptrdiff_t>(at), n, buffer);
    offset->store(at + n);
    return n;
  };
  const std::atomic<bool> cancel{false};
  ParallelBlockReader reader(counting, {}, cancel, 1);
  std::this_thread::sleep_for(300ms);  // nothing is consumed meanwhile
  EXPECT_EQ(offset->load(), kStreamHeaderSize + budget * blockBytes);
  const Outcome all = Consume(reader, 1000);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.bytes.size(), 20u * size);
}

TEST(ParallelBlockReader, CancelEndsEveryThreadWhereverTheUpstreamWaits) {
  const Bytes stream = CompressedStream();
  for (size_t cancelAt : {size_t{16}, size_t{20}, size_t{400}, stream.size() / 2, stream.size()}) {
    std::atomic<bool> cancel{false};
    std::stop_source stop;
    auto offset = std::make_shared<size_t>(0);
    // Like a download: at `cancelAt` the user cancels, and the wait for more data ends only when
    // the pipeline stops it.
    const ByteSource upstream = [&, offset, token = stop.get_token()](uint8_t* buffer,
                                                                      uint64_t capacity) {
      if (*offset >= cancelAt && capacity > 0) {
        cancel = true;
        while (!token.stop_requested())
          std::this_thread::sleep_for(1ms);
        ThrowCancelled();
      }
      const uint64_t n = std::min<uint64_t>(capacity, cancelAt - *offset);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(*offset), n, buffer);
      *offset += n;
      return n;
    };
    std::string error;
    try {
      ParallelBlockReader reader(upstream, stop, cancel, 2);
      error = Consume(reader, 999).error;
    } catch (const std::exception& e) {
      error = e.what();  // the cancel came before the stream header was complete
    }
    EXPECT_TRUE(error == "cancelled by user" || (cancelAt < kStreamHeaderSize && !error.empty()))
        << cancelAt << ": " << error;
  }
}

// A thousand decode threads asked for, with blocks so small that all of them could be busy. A
// 32-bit process has no room for a thousand thread stacks: it runs fewer decoders (it used to
// wait for ever once a thread could not be started).
TEST(ParallelBlockReader, AThousandDecodeThreadsAskedFor) {
  const Bytes stream = Concat(
      {StreamHeader(4096), StoredBlock(TextBytes(4096, 3)), StoredBlock(std::string(100, 'z'))});
  const Outcome expected = Sequential(stream, SIZE_MAX, 1 << 20, 1 << 16);
  ASSERT_EQ(expected.bytes.size(), 4096u + 100u);
  EXPECT_EQ(Parallel(stream, SIZE_MAX, 1 << 20, 1 << 16, 1000), expected);
}

// Waits until `value` is at least `atLeast` and has then not moved for a while (a thread that
// has stopped for good), at most a minute; returns the value then.
uint64_t Settled(const std::atomic<uint64_t>& value, uint64_t atLeast = 0) {
  for (int round = 0; value.load() < atLeast && round < 1200; ++round)
    std::this_thread::sleep_for(50ms);
  uint64_t last = value.load();
  for (int quiet = 0, round = 0; quiet < 6 && round < 200; ++round) {
    std::this_thread::sleep_for(50ms);
    const uint64_t now = value.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

// A stream that announces 1 KiB blocks, then blocks of `blockBytes` junk each, made as they are
// read, at most 1 MiB a call; counts the bytes pulled.
ByteSource JunkBlocks(uint32_t blockBytes, std::shared_ptr<std::atomic<uint64_t>> pulled) {
  const Bytes header = StreamHeader(1024);
  return [header, blockBytes, pulled](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const uint64_t at = pulled->load();
    uint64_t n = 0;
    if (at < header.size()) {
      n = std::min<uint64_t>(capacity, header.size() - at);
      std::copy_n(header.begin() + static_cast<ptrdiff_t>(at), n, buffer);
    } else {
      const uint64_t blockAt = (at - header.size()) % (kBlockHeaderSize + blockBytes);
      if (blockAt < kBlockHeaderSize) {
        uint8_t blockHeader[kBlockHeaderSize];
        StoreLe32(blockHeader, blockBytes);
        StoreLe32(blockHeader + 4, 1024);
        n = std::min<uint64_t>(capacity, kBlockHeaderSize - blockAt);
        std::copy_n(blockHeader + blockAt, n, buffer);
      } else {
        n = std::min<uint64_t>({capacity, kBlockHeaderSize + blockBytes - blockAt, 1 << 20});
        std::fill_n(buffer, n, 0x55);
      }
    }
    pulled->fetch_add(n);
    return n;
  };
}

// Sizes announced in block headers grow the read-ahead's buffers only as far as the byte
// budget: not once per slot (18 slots of 32 MiB here, 576 MiB).
TEST(ParallelBlockReader, ReadAheadHoldsNoMoreBytesThanItsBudget) {
  auto pulled = std::make_shared<std::atomic<uint64_t>>(0);
  const ByteSource upstream = JunkBlocks(32 << 20, pulled);
  ASSERT_EQ(ReadStreamHeader(upstream), 1024u);
  const BlockQueueLimits limits = ReadAheadLimits(8, 1024);
  ASSERT_EQ(limits.slots, 18u);
  BlockQueue queue(limits);  // no decoder and no consumer: nothing leaves the queue
  std::thread readAhead([&] { RunBlockReadAhead(upstream, 1024, queue); });
  const uint64_t settled = Settled(*pulled, kBlockBufferBudget - (32 << 20));
  const uint64_t held = queue.HeldBytes();
  queue.Stop();
  readAhead.join();
  EXPECT_LE(held, kBlockBufferBudget);
  EXPECT_LE(settled, kBlockBufferBudget + 1024);
  EXPECT_GE(settled, kBlockBufferBudget - (32 << 20));  // the budget is used, not less
}

// A starter that fails at its `failAt`-th call (0-based) and counts the threads still running.
struct FailingStarter {
  size_t failAt;
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<size_t> calls = std::make_shared<size_t>(0);

  std::thread operator()(std::function<void()> body) const {
    if ((*calls)++ == failAt)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++*running;
    return std::thread([body = std::move(body), running = running] {
      body();
      --*running;
    });
  }
};

// 4 decoders and the read-ahead, the k-th start failing: a decoder that cannot start leaves the
// others to do the work; when no decoder or the read-ahead cannot start, a clean error with
// every started thread ended (it used to wait for ever).
TEST(ParallelBlockReader, AThreadThatCannotStart) {
  const Bytes stream = CompressedStream();
  const Outcome expected = Sequential(stream, SIZE_MAX, 4096, 1 << 16);
  const std::string refused = "failed to start a thread: Resource temporarily unavailable";
  for (size_t failAt : {0, 1, 3, 4}) {
    const FailingStarter starter{failAt};
    const std::atomic<bool> cancel{false};
    Outcome outcome;
    try {
      ParallelBlockReader reader(HostileUpstream(stream, SIZE_MAX, 4096, 3), {}, cancel, 4,
                                 starter);
      outcome = Consume(reader, 1000);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    EXPECT_EQ(*starter.running, 0) << failAt;
    const bool startsNone = failAt == 0 || failAt == 4;  // no decoder, or no read-ahead
    EXPECT_EQ(outcome, (startsNone ? Outcome{"", refused} : expected)) << failAt;
  }
}

// A block that does not decode, with more behind it: once the failure is known, the read-ahead
// asks for nothing more, and the wait of the read it was in ends (the downloads watch the
// stop). Before, it went on until the queue was full.
TEST(ParallelBlockReader, NothingMoreIsReadOnceABlockFailsToDecode) {
  Bytes stream = Concat({StreamHeader(4096), Block(Bytes(30, 0x55), 30), StoredBlock("second")});
  const size_t waitAt = stream.size();  // the start of the third block
  for (int i = 0; i < 20; ++i) {
    const Bytes block = StoredBlock(std::string(4096, static_cast<char>('a' + i)));
    stream.insert(stream.end(), block.begin(), block.end());
  }
  for (const size_t threads : {1, 3}) {
    std::stop_source stop;
    std::atomic<bool> open{false};
    auto pulled = std::make_shared<std::atomic<uint64_t>>(0);
    // Like a download: past `waitAt` it waits for the test, or ends with the pipeline's stop.
    const ByteSource upstream = [&, pulled, token = stop.get_token()](uint8_t* buffer,
                                                                      uint64_t capacity) {
      const uint64_t at = pulled->load();
      for (;;) {
        if (token.stop_requested())
          ThrowCancelled();
        if (at < waitAt || open)
          break;
        std::this_thread::sleep_for(1ms);
      }
      const uint64_t n = std::min<uint64_t>(capacity, stream.size() - at);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(at), n, buffer);
      pulled->fetch_add(n);
      return n;
    };
    const std::atomic<bool> cancel{false};
    std::string error;
    uint64_t settled = 0;
    if (threads == 1) {
      LzmsBlockReader reader(upstream);
      error = Consume(reader, 1000).error;
      open = true;
      settled = Settled(*pulled);
    } else {
      ParallelBlockReader reader(upstream, stop, cancel, threads);
      error = Consume(reader, 1000).error;  // the failure is known by now
      open = true;
      settled = Settled(*pulled);
    }
    EXPECT_EQ(error, "code 209") << threads;
    EXPECT_LE(settled, waitAt) << threads << " threads";
  }
}

TEST(ParallelBlockReader, BlocksInFlightStaysWithinTheBudget) {
  struct Case {
    size_t threads;
    uint32_t largest;
    size_t expected;
  } cases[] = {
      {1, 1 << 20, 4},  {2, 4 << 20, 6}, {16, 4 << 20, 16},  {2, 32 << 20, 2},
      {2, 64 << 20, 2}, {0, 1 << 20, 4}, {64, 1 << 10, 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlocksInFlight(c.threads, c.largest), c.expected) << c.threads << " " << c.largest;
  }
  // Two blocks that did not compress at all, in containers of the smallest blocks, still fit
  // the byte budget, so large blocks keep downloading while one decodes.
  for (const uint32_t largest : {4u << 20, 64u << 20, 256u << 20}) {
    const uint64_t stored = largest + kContainerHeaderSize + 4 * (largest / (32 << 10));
    EXPECT_GE(ReadAheadLimits(2, largest).bytes, 2 * (stored + largest)) << largest;
  }
}

}  // namespace
}  // namespace qlmrdl
