/*
 * Feeds hand-built streams to the block reader and compares the decoded bytes, or the error code
 * that comes out, with what is expected. Refusals are pinned layer by layer: the stream header,
 * the block framing, then the container rules, put straight to the decompressor. The containers
 * hold stored blocks, so the expected output is the input text and no encoder is needed. One test
 * skips decoding and calls ReadStreamHeader, then ReadFramedBlock, on one upstream; that order
 * matters because each call consumes bytes.
 */
#include "codec/lzms_block_reader.h"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "codec/lzms_block_frame.h"
#include "codec/stream_builder.h"
#include "core/errors.h"
#include "support/errors.h"
#include "support/memory_source.h"

namespace qlmrdl {
namespace {

using namespace testing;

// Builds a new reader per call, so an error from the header check in the constructor and one from
// a later block both surface here.
std::string DecodeAll(const Bytes& stream, size_t piece = 0, size_t readSize = 1 << 16) {
  LzmsBlockReader reader(MemorySource(stream, piece));
  return Drain([&reader](uint8_t* b, uint64_t n) { return reader.Read(b, n); }, readSize);
}

TEST(LzmsBlockReader, StreamHeaderChecks) {
  Bytes badMagic = StreamHeader(8);
  badMagic[0] = 'X';
  const Bytes full = StreamHeader(8);
  Bytes bigEndianVersion = StreamHeader(8);
  // StreamHeader stores version 1 as 01 00 00 00. Moving the 1 to byte 7 gives 0x01000000 when
  // read little-endian, so it must be refused as an unknown version.
  bigEndianVersion[4] = 0, bigEndianVersion[7] = 1;
  struct Case {
    const char* name;
    Bytes stream;
    const char* code;
  } cases[] = {
      {"empty upstream", {}, "code 202"},
      {"15 bytes", Bytes(full.begin(), full.end() - 1), "code 202"},
      {"magic", badMagic, "code 203"},
      {"version 00 00 00 01", bigEndianVersion, "code 204"},
      {"version 2", StreamHeader(8, 2), "code 204"},
      {"largest block 0", StreamHeader(0), "code 205"},
      {"reserved bytes are not examined", StreamHeader(8, 1, 0xFFFFFFFF), ""},
  };
  for (const auto& c : cases) {
    // Only the constructor runs, so each refusal has to come before the first Read.
    EXPECT_EQ(ErrorOf([&] { LzmsBlockReader reader(MemorySource(c.stream)); }), c.code) << c.name;
  }
}

TEST(LzmsBlockReader, BlockChecks) {
  const Bytes header = StreamHeader(8);
  const Bytes eight = StoredBlock("12345678");
  Bytes shortTotal = Block(StoredContainer("12345"), 8);    // container holds 5 of 8 bytes
  // The two mismatches end in different codes. The decompressor refuses a total above its
  // capacity, giving 209 like other refused containers; a total below it decodes but yields too
  // few bytes, giving 210.
  Bytes tooLarge = Block(StoredContainer("123456789"), 8);  // container holds 9 of 8
  tooLarge[4] = 8;
  struct Case {
    const char* name;
    Bytes stream;
    const char* code;
  } cases[] = {
      {"block as large as the bound", Concat({header, eight}), ""},
      {"one byte more", Concat({StreamHeader(7), eight}), "code 207"},
      {"3 bytes of a block header", Concat({header, Bytes(eight.begin(), eight.begin() + 3)}),
       "code 206"},
      {"data cut short", Concat({header, Bytes(eight.begin(), eight.end() - 1)}), "code 208"},
      {"container refused", Concat({header, Block(Bytes(30, 0), 8)}), "code 209"},
      {"empty block data", Concat({header, Block({}, 0)}), "code 209"},
      {"container total below the block size", Concat({header, shortTotal}), "code 210"},
      {"container total above the block size", Concat({StreamHeader(9), tooLarge}), "code 209"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { DecodeAll(c.stream); }), c.code) << c.name;
  }
}

TEST(LzmsBlockReader, ReadsAcrossBlocksAndEndsCleanly) {
  const std::string second(100, 'z');
  // 8 + 100 = 108 bytes in all, which the reads below take as 4 + 10 + 94.
  const Bytes stream = Concat({StreamHeader(100), StoredBlock("abcdefgh"), StoredBlock(second)});
  auto stats = std::make_shared<SourceStats>();
  LzmsBlockReader reader(MemorySource(stream, 0, stats));
  uint8_t buffer[200];
  // Sampled after construction, which has already read the stream header, so only calls made by
  // Read can change the count.
  const int callsAfterHeader = stats->calls;
  EXPECT_EQ(reader.Read(buffer, 0), 0u);
  EXPECT_EQ(stats->calls, callsAfterHeader);  // capacity 0 does not touch the upstream
  EXPECT_EQ(reader.Read(buffer, 4), 4u);
  EXPECT_EQ(reader.Read(buffer, 10), 10u);  // 4 from the first block, 6 from the second
  EXPECT_EQ(std::string(buffer, buffer + 10), "efghzzzzzz");
  EXPECT_EQ(reader.Read(buffer, 200), 94u);  // runs into the clean end
  EXPECT_EQ(reader.Read(buffer, 200), 0u);
  EXPECT_EQ(reader.Read(buffer, 200), 0u);
}

TEST(LzmsBlockReader, HeaderOnlyStreamIsEmpty) {
  // An end exactly between blocks is a clean end even before the first block; an end inside a
  // block header is code 206.
  EXPECT_EQ(DecodeAll(StreamHeader(1)), "");
}

// A block no larger than a legitimate one of its decoded size gets its buffer in one growth,
// with room for any such block, so that a larger one later does not move what the first made;
// a generous bound in the stream header reserves nothing more. A size field beyond that, which
// only damage writes, reserves nothing before its data arrives. (Only the framing is read here:
// the data need not decode.)
TEST(LzmsBlockReader, ABlockBufferGrowsOnceAndOnlyForBytesThatCanCome) {
  const uint32_t decoded = 3 << 20, largest = 0xFFFFFFFF;
  const Bytes first = Block(Bytes(1 << 20, 'a'), decoded);
  const Bytes second = Block(Bytes(decoded, 'b'), decoded);
  Bytes damaged = Block(Bytes(10, 0), 16);
  // Overwrites the data size, the first field of the block header, to claim 64 MiB where only 10
  // bytes follow.
  StoreLe32(damaged.data(), 64 << 20);
  const ByteSource upstream = MemorySource(Concat({StreamHeader(largest), first, second, damaged}));
  // Also moves the upstream past the 16-byte stream header, so that the next read starts at the
  // first block.
  ASSERT_EQ(ReadStreamHeader(upstream), largest);

  FramedBlock block;
  std::vector<uint64_t> growths;
  const BufferGrowth record = [&growths](uint64_t size) { growths.push_back(size); };
  ASSERT_TRUE(ReadFramedBlock(upstream, largest, block, record));
  EXPECT_EQ(growths, std::vector<uint64_t>{1 << 20});
  // The first block holds 1 MiB of data but declares 3 MiB decoded, so its buffer may have room
  // for about 3 MiB, not for the bound of nearly 4 GiB.
  EXPECT_LT(block.data.capacity(), size_t{4} << 20);
  const uint8_t* where = block.data.data();
  ASSERT_TRUE(ReadFramedBlock(upstream, largest, block, record));
  // The callback reports the second block's size too, since it exceeds the first; the unchanged
  // pointer below shows that the storage was already there.
  EXPECT_EQ(growths, (std::vector<uint64_t>{1 << 20, decoded}));
  EXPECT_EQ(block.data.data(), where);
  EXPECT_TRUE(std::equal(second.begin() + kBlockHeaderSize, second.end(), block.data.begin()));

  EXPECT_EQ(ErrorOf([&] { ReadFramedBlock(upstream, largest, block, record); }), "code 208");
  EXPECT_EQ(growths.size(), 2u);
}

TEST(LzmsBlockReader, HostileUpstreamPiecesGiveTheSameBytes) {
  const Bytes stream = Concat({StreamHeader(64), StoredBlock("first block"), StoredBlock("x"),
                               StoredBlock(std::string(64, 'q'))});
  const std::string expected = "first blockx" + std::string(64, 'q');
  // These pieces are smaller than both the 16-byte stream header and the 8-byte block header, so
  // headers arrive split. The read sizes run from a single byte to more than the whole output of
  // 11 + 1 + 64 = 76 bytes.
  for (size_t piece : {1, 2, 3, 7}) {
    for (size_t readSize : {1, 5, 100}) {
      EXPECT_EQ(DecodeAll(stream, piece, readSize), expected) << piece << "/" << readSize;
    }
  }
}

// The container rules, checked on the decompressor alone.
TEST(LzmsDecompressor, ContainerRules) {
  const std::string data(40000, 'd');
  const Bytes good = StoredContainer(data);
  // Each change works on its own copy of the good container. Changes to header fields end with
  // Reseal, or the stale check byte could cause the refusal and hide the rule under test; the
  // check byte case leaves it stale on purpose. Offsets from 24 on lie past the header and need no
  // Reseal.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // Sizes are adjusted so that one rule is broken at a time. For compressed size 2 the container
  // is cut to 24 + 4 + 2 = 30 bytes, and for 39999 one byte is dropped, so the data still ends
  // exactly at the end of the input.
  struct Case {
    const char* name;
    Bytes container;
    size_t capacity;
    bool ok;
    size_t produced;
  } cases[] = {
      {"stored block", good, data.size(), true, data.size()},
      {"total below capacity", good, data.size() + 10, true, data.size()},
      {"total above capacity", good, data.size() - 1, false, 0},
      {"signature", with([](Bytes& b) { b[0] ^= 1, Reseal(b); }), data.size(), false, 0},
      {"check byte", with([](Bytes& b) { b[6] ^= 1; }), data.size(), false, 0},
      {"algorithm", with([](Bytes& b) { b[7] = 4, Reseal(b); }), data.size(), false, 0},
      {"variable blocks", with([](Bytes& b) { b[20] = 1, Reseal(b); }), data.size(), false, 0},
      {"unknown flag", with([](Bytes& b) { b[20] = 2, Reseal(b); }), data.size(), false, 0},
      {"header size 23", with([](Bytes& b) { b[4] = 23, Reseal(b); }), data.size(), false, 0},
      {"header past input", with([](Bytes& b) { StoreLe16(&b[4], 0xFFFF), Reseal(b); }),
       data.size(), false, 0},
      {"total 0", with([](Bytes& b) { StoreLe64(&b[8], 0), Reseal(b); }), data.size(), false, 0},
      {"block size 0", with([](Bytes& b) { StoreLe32(&b[16], 0), Reseal(b); }), data.size(), false,
       0},
      {"block size above 64 MiB",
       with([](Bytes& b) { StoreLe32(&b[16], (64u << 20) + 1), Reseal(b); }), data.size(), false,
       0},
      {"small blocks for more than one", StoredContainer(data, 20000), data.size(), false, 0},
      {"32 KiB blocks", StoredContainer(data, 32768), data.size(), true, data.size()},
      {"trailing byte", with([](Bytes& b) { b.push_back(0); }), data.size(), false, 0},
      {"block runs past input", with([](Bytes& b) { b.pop_back(); }), data.size(), false, 0},
      {"compressed size 0", with([](Bytes& b) { StoreLe32(&b[24], 0); }), data.size(), false, 0},
      {"compressed larger than block", with([](Bytes& b) { StoreLe32(&b[24], 40001); }),
       data.size(), false, 0},
      {"odd compressed size", with([](Bytes& b) { StoreLe32(&b[24], 39999), b.pop_back(); }),
       data.size(), false, 0},
      {"compressed size 2", with([](Bytes& b) { StoreLe32(&b[24], 2), b.resize(30); }), data.size(),
       false, 0},
      {"too short for a header", Bytes(good.begin(), good.begin() + 23), data.size(), false, 0},
  };
  LzmsDecompressor decompressor;
  std::vector<uint8_t> out(data.size() + 16);
  for (const auto& c : cases) {
    // No case expects 99, so Decompress has to write the count itself, including the 0 that goes
    // with a refusal.
    size_t produced = 99;
    const bool ok = decompressor.Decompress(c.container.data(), c.container.size(), out.data(),
                                            c.capacity, &produced);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(produced, c.produced) << c.name;
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + produced), data) << c.name;
    }
  }
}

}  // namespace
}  // namespace qlmrdl
