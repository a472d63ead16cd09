/*
 * Checks that ReadExactly gathers a count from a source that delivers less per call, and returns a
 * smaller count once the source has ended.
 */
#include "core/byte_source.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace qlmrdl {
namespace {

// A source that hands out `data` in pieces of at most `piece` bytes.
ByteSource Pieces(std::string data, size_t piece, int* calls) {
  // The offset is shared, so copies of the source continue from one position and the lambda need
  // not be mutable to advance it.
  auto offset = std::make_shared<size_t>(0);
  return [data = std::move(data), piece, offset, calls](uint8_t* buffer, uint64_t capacity) {
    ++*calls;
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>({piece, capacity, data.size() - *offset}));
    std::copy_n(data.data() + *offset, n, buffer);
    *offset += n;
    return uint64_t{n};
  };
}

TEST(ReadExactly, GathersAcrossPiecesAndReportsShortEnds) {
  int calls = 0;
  ByteSource source = Pieces("abcdefg", 3, &calls);
  uint8_t buffer[16];
  EXPECT_EQ(ReadExactly(source, buffer, 0), 0u);
  EXPECT_EQ(calls, 0);
  // With pieces of 3 bytes this takes more than one call.
  EXPECT_EQ(ReadExactly(source, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, buffer + 5), "abcde");
  EXPECT_EQ(ReadExactly(source, buffer, 5), 2u);  // ended early
  EXPECT_EQ(std::string(buffer, buffer + 2), "fg");
  EXPECT_EQ(ReadExactly(source, buffer, 5), 0u);
}

}  // namespace
}  // namespace qlmrdl
