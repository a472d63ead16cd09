// Our LZMS decoder against wimlib's: wimlib's compressor makes the inputs, wimlib's decoder is
// the oracle, and every answer of ours must be its answer byte for byte.
#include "codec/lzms_decoder.h"

#include <atomic>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "codec/lzms_huffman.h"
#include "codec/lzms_samples.h"
#include "codec/lzms_x86_filter.h"
#include "codec/wimlib_lzms.h"

namespace qlmrdl {
namespace {

using namespace testing;

struct Kind {
  const char* name;
  Bytes (*make)(size_t, uint32_t);
};

const Kind kKinds[] = {
    {"text", SampleText},   {"binary", SampleBinary},
    {"noise", SampleNoise}, {"zeros", [](size_t n, uint32_t) { return Bytes(n, 0); }},
    {"x86", SampleX86},
};

// Decodes `compressed` into `size` bytes with both decoders; the outputs start out different so
// that a byte left unwritten shows.
struct Both {
  bool wimlibOk, ownOk;
  Bytes wimlibOut, ownOut;
};

Both DecodeBoth(const Bytes& compressed, size_t size) {
  static WimlibLzms wimlib;
  static LzmsDecoder own(64 << 20);
  Both r{false, false, Bytes(size, 0xA5), Bytes(size, 0x5A)};
  r.wimlibOk = wimlib.Decompress(compressed.data(), compressed.size(), r.wimlibOut.data(), size);
  r.ownOk = own.Decode(compressed.data(), compressed.size(), r.ownOut.data(), size);
  return r;
}

TEST(LzmsDecoder, SameAsWimlibOnItsOwnStreams) {
  const size_t sizes[] = {4, 5, 17, 64 << 10, 1 << 20, 4 << 20};
  // 0 is the packer's level (wimlib's default, 50); 1 and 100 take other parsing paths.
  const unsigned levels[] = {0, 1, 100};
  for (const Kind& kind : kKinds) {
    for (size_t size : sizes) {
      for (unsigned level : levels) {
        if (level == 100 && size > (1u << 20))
          continue;  // the slowest level adds nothing new on the largest blocks
        const std::string name =
            std::string(kind.name) + " " + std::to_string(size) + " level " + std::to_string(level);
        const Bytes data = kind.make(size, static_cast<uint32_t>(size + level));
        const Bytes compressed = WimlibLzms::Compress(data, level);
        ASSERT_FALSE(compressed.empty()) << name;
        const Both r = DecodeBoth(compressed, size);
        ASSERT_TRUE(r.wimlibOk) << name;
        ASSERT_TRUE(r.ownOk) << name;
        ASSERT_TRUE(r.ownOut == data) << name;
        ASSERT_TRUE(r.wimlibOut == data) << name;
      }
    }
  }
}

// One block of the largest size the container allows, compressed once: zeros make matches as
// long as the format allows and repeat offsets over the whole block; text with a 1 MiB period
// makes offsets from the top slots.
TEST(LzmsDecoder, SameAsWimlibOn64MiB) {
  constexpr size_t kSize = 64 << 20;
  const Bytes period = SampleText(1 << 20, 64);
  Bytes text(kSize);
  for (size_t i = 0; i < kSize; ++i)
    text[i] = period[i % period.size()] ^ static_cast<uint8_t>(i >> 20);
  for (const Bytes& data : {Bytes(kSize, 0), text}) {
    const Bytes compressed = WimlibLzms::Compress(data, 0);
    ASSERT_FALSE(compressed.empty());
    const Both r = DecodeBoth(compressed, kSize);
    ASSERT_TRUE(r.wimlibOk && r.ownOk);
    ASSERT_TRUE(r.ownOut == data);
    ASSERT_TRUE(r.wimlibOut == data);
  }
}

// Damaged streams: where wimlib decodes, we decode to the same bytes; where it refuses, refusing
// or decoding without a memory error (under ASan) are both safe. Also counts that the
// mutations reached both answers, so the test cannot pass by refusing everything.
TEST(LzmsDecoder, DamagedStreamsAgreeWithWimlib) {
  std::mt19937 rng(13);
  int accepted = 0, refused = 0;
  for (const Kind& kind : kKinds) {
    const size_t size = 16 << 10;
    const Bytes data = kind.make(size, 5);
    const Bytes good = WimlibLzms::Compress(data, 0);
    for (int round = 0; round < 150; ++round) {
      Bytes bad = good;
      size_t outSize = size;
      switch (round % 5) {
        case 0:  // one byte changed
          bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:  // cut short, even: the range decoder and the bit reader run dry
          bad.resize((rng() % bad.size()) & ~size_t{1});
          break;
        case 2:  // a few bytes shorter or longer output than encoded
          outSize = size - 8 + rng() % 17;
          break;
        case 3:  // a run of bytes overwritten
          for (size_t i = rng() % bad.size(), n = 1 + rng() % 16; n > 0 && i < bad.size(); --n)
            bad[i++] = static_cast<uint8_t>(rng());
          break;
        default:  // noise of the same length
          bad = SampleNoise(good.size(), static_cast<uint32_t>(round));
      }
      const Both r = DecodeBoth(bad, outSize);
      if (r.wimlibOk) {
        ++accepted;
        ASSERT_TRUE(r.ownOk) << kind.name << " round " << round;
        ASSERT_TRUE(r.ownOut == r.wimlibOut) << kind.name << " round " << round;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 50);
}

TEST(LzmsDecoder, RefusesWhatCannotBeLzms) {
  const Bytes literalZeros(4, 0);  // code 0: every decision is "literal", every symbol 0
  const Bytes matchFirst = {0x00, 0xC0, 0, 0};  // first item a match, before any byte exists
  struct Case {
    const char* name;
    Bytes input;
    size_t outSize;
    bool ok;
  } cases[] = {
      {"zero bits decode to zero literals", literalZeros, 100, true},
      {"empty output", literalZeros, 0, true},
      {"2 bytes of input", Bytes(2, 0), 10, false},
      {"odd size", Bytes(5, 0), 10, false},
      {"match offset before the start", matchFirst, 100, false},
      {"match offset before the start, 1-byte output", matchFirst, 1, false},
      {"output above the decoder's limit", literalZeros, (1 << 20) + 1, false},
  };
  LzmsDecoder own(1 << 20);
  for (const auto& c : cases) {
    Bytes out(c.outSize, 0xEE);
    EXPECT_EQ(own.Decode(c.input.data(), c.input.size(), out.data(), out.size()), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, Bytes(c.outSize, 0)) << c.name;
    }
  }
  // wimlib agrees where it can be asked.
  WimlibLzms wimlib;
  Bytes out(100);
  EXPECT_TRUE(wimlib.Decompress(literalZeros.data(), 4, out.data(), 100));
  EXPECT_FALSE(wimlib.Decompress(matchFirst.data(), 4, out.data(), 100));
}

// The decoder object is reused for every block; nothing of one block may leak into the next.
TEST(LzmsDecoder, ReuseAcrossBlocksOfDifferentSizes) {
  LzmsDecoder own(1 << 20);
  for (size_t size : {size_t{1} << 20, size_t{300}, size_t{70000}, size_t{1} << 20}) {
    const Bytes data = SampleX86(size, static_cast<uint32_t>(size));
    const Bytes compressed = WimlibLzms::Compress(data, 0);
    Bytes out(size);
    ASSERT_TRUE(own.Decode(compressed.data(), compressed.size(), out.data(), size)) << size;
    EXPECT_TRUE(out == data) << size;
  }
}

// A cancel reaches a decode in the middle of a large block: the decoder looks at the flag as
// it goes and gives up, and the same decoder decodes the next block as before.
TEST(LzmsDecoder, GivesUpOnceTheFlagIsSet) {
  const Bytes data = SampleText(1 << 20, 5);
  const Bytes compressed = WimlibLzms::Compress(data, 0);
  LzmsDecoder own(1 << 20);
  Bytes out(data.size());
  std::atomic<bool> giveUp{true};
  EXPECT_FALSE(own.Decode(compressed.data(), compressed.size(), out.data(), out.size(), &giveUp));
  giveUp = false;
  ASSERT_TRUE(own.Decode(compressed.data(), compressed.size(), out.data(), out.size(), &giveUp));
  EXPECT_TRUE(out == data);
}

// Ties between a leaf and an inner node go to the leaf; longer codewords go to lower
// frequencies, then to lower symbols.
TEST(LzmsHuffman, LengthsFollowTheFormatsTieRules) {
  struct Case {
    std::vector<uint32_t> freqs;
    std::vector<uint8_t> lengths;
  } cases[] = {
      {{1, 1}, {1, 1}},
      {{1, 1, 1}, {2, 2, 1}},
      {{4, 1, 1, 2}, {1, 3, 3, 2}},
      {{1, 1, 1, 1}, {2, 2, 2, 2}},
      {{5, 1, 2, 2, 2}, {1, 3, 3, 3, 3}},
      {{1, 2, 4, 8, 16, 32}, {5, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> lengths(c.freqs.size());
    lzms::HuffmanLengths(c.freqs.data(), static_cast<unsigned>(c.freqs.size()), lengths.data());
    EXPECT_EQ(lengths, c.lengths) << ::testing::PrintToString(c.freqs);
  }
}

// The sample x86 code does make the filter translate, so the differential test covers it.
TEST(LzmsX86Filter, SampleCodeIsTranslated) {
  const Bytes code = SampleX86(1 << 16, 1);
  Bytes undone = code;
  lzms::X86Filter filter;
  filter.Undo(undone.data(), undone.size());
  size_t changed = 0;
  for (size_t i = 0; i < code.size(); ++i)
    changed += code[i] != undone[i];
  EXPECT_GT(changed, 1000u);
  // Text has none of the instructions, and the last 16 bytes are never touched.
  Bytes text = SampleText(4096, 1);
  const Bytes before = text;
  filter.Undo(text.data(), text.size());
  EXPECT_EQ(text, before);
}

}  // namespace
}  // namespace qlmrdl
