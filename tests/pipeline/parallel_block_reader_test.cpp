// The parallel block reader against the single-thread one, under hostile timing: upstreams
// that fail, cancel or stall at every position of a small stream, in odd piece sizes.
#include "pipeline/parallel_block_reader.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/lzms_block_reader.h"
#include "codec/stream_builder.h"
#include "core/errors.h"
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

template <typename Reader>
Outcome Consume(Reader& reader, size_t readSize) {
  Outcome outcome;
  std::vector<uint8_t> buffer(readSize);
  try {
    while (uint64_t got = reader.Read(buffer.data(), buffer.size()))
      outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

Outcome Sequential(const Bytes& stream, size_t failAt, size_t piece, size_t readSize) {
  try {
    LzmsBlockReader reader(HostileUpstream(stream, failAt, piece, 1));
    return Consume(reader, readSize);
  } catch (const std::exception& e) {
    return {"", e.what()};
  }
}

Outcome Parallel(const Bytes& stream, size_t failAt, size_t piece, size_t readSize,
                 size_t threads) {
  const std::atomic<bool> cancel{false};
  try {
    ParallelBlockReader reader(HostileUpstream(stream, failAt, piece, 2), {}, cancel, threads);
    return Consume(reader, readSize);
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
  for (const Bytes* stream : {&good, &broken}) {
    for (size_t failAt = 0; failAt <= stream->size(); ++failAt) {
      const size_t piece = 1 + failAt % 7;
      const size_t readSize = failAt % 2 ? 1 : 23;
      const Outcome expected = Sequential(*stream, failAt, piece, readSize);
      EXPECT_EQ(Parallel(*stream, failAt, piece, readSize, 1 + failAt % 3), expected)
          << "fail at " << failAt << " of " << stream->size();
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
}

}  // namespace
}  // namespace qlmrdl
