#include "codec/lzms_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "codec/lzms_bit_readers.h"
#include "codec/lzms_huffman.h"
#include "codec/lzms_x86_filter.h"

namespace qlmrdl {

namespace {

using lzms::AdaptiveCode;
using lzms::BackwardBitReader;
using lzms::Probability;
using lzms::RangeDecoder;

// A slot is a base value plus a number of extra bits read verbatim. The tables are written as
// runs of equal extra-bit counts; each base follows from the one before.
template <size_t kSlots>
struct SlotTable {
  std::array<uint32_t, kSlots + 1> base{};
  std::array<uint8_t, kSlots> extra{};
};

template <size_t kSlots>
constexpr SlotTable<kSlots> MakeSlots(std::initializer_list<std::pair<uint8_t, unsigned>> runs) {
  SlotTable<kSlots> t;
  size_t slot = 0;
  for (const auto& [bits, count] : runs) {
    for (unsigned n = 0; n < count; ++n)
      t.extra[slot++] = bits;
  }
  t.base[0] = 1;
  for (size_t s = 0; s < kSlots; ++s)
    t.base[s + 1] = t.base[s] + (uint32_t{1} << t.extra[s]);
  return t;
}

// How much output is decoded between two looks at the give-up flag: a few milliseconds.
constexpr size_t kGiveUpInterval = 256 << 10;

constexpr unsigned kOffsetSlots = lzms::kMaxSymbols;
constexpr unsigned kLengthSlots = 54;
constexpr unsigned kDeltaPowers = 8;

constexpr auto kOffsets =
    MakeSlots<kOffsetSlots>({{0, 8},   {2, 9},   {3, 7},   {4, 10},  {5, 15},   {6, 15},  {7, 20},
                             {8, 20},  {9, 30},  {10, 33}, {11, 40}, {12, 42},  {13, 45}, {14, 60},
                             {15, 73}, {16, 80}, {17, 85}, {18, 95}, {19, 105}, {20, 6},  {30, 1}});
constexpr auto kLengths = MakeSlots<kLengthSlots>({{0, 26},
                                                   {1, 4},
                                                   {2, 6},
                                                   {3, 4},
                                                   {4, 5},
                                                   {5, 2},
                                                   {6, 1},
                                                   {7, 1},
                                                   {8, 1},
                                                   {9, 1},
                                                   {10, 1},
                                                   {16, 1},
                                                   {30, 1}});
static_assert(kOffsets.base[kOffsetSlots] == 0x465BE4A5,
              "offset slots end past the largest offset");
static_assert(kLengths.base[kLengthSlots] == 0x400108AB,
              "length slots end past the largest length");

// The offset codes only have the slots that can reach back to the start of the output.
unsigned OffsetSlotsFor(size_t outputSize) {
  if (outputSize < 2)
    return 0;
  const auto* past = std::upper_bound(kOffsets.base.begin(), kOffsets.base.end() - 1,
                                      static_cast<uint32_t>(outputSize - 1));
  return static_cast<unsigned>(past - kOffsets.base.begin());
}

// The three most recent match sources plus one that a removal pulls forward. A new source
// joins the front one item late: if the very next item is a match of the same kind, it joins
// after that match has taken its repeat, so no match can repeat its immediate predecessor.
template <typename Source>
struct RecentSources {
  Source slot[4];
  Source pending{};  // 0: none
  const uint8_t* pendingEnd = nullptr;

  void Reset() {
    for (unsigned i = 0; i < 4; ++i)
      slot[i] = i + 1;
    pending = 0;
  }
  void PushPending() {
    slot[3] = slot[2];
    slot[2] = slot[1];
    slot[1] = slot[0];
    slot[0] = pending;
  }
  // Before a match of this kind: let the pending source join unless the last item was ours.
  void Settle(const uint8_t* position) {
    if (pending != 0 && position != pendingEnd) {
      PushPending();
      pending = 0;
    }
  }
  Source Take(unsigned index) {
    const Source s = slot[index];
    for (unsigned i = index; i < 3; ++i)
      slot[i] = slot[i + 1];
    return s;
  }
  void Use(Source s) {
    if (pending != 0)
      PushPending();
    pending = s;
  }
};

}  // namespace

struct LzmsDecoder::State {
  Probability mainProbs[16];
  Probability matchProbs[32];
  Probability lzProbs[64];
  Probability deltaProbs[64];
  Probability lzRepProbs[2][64];
  Probability deltaRepProbs[2][64];
  uint32_t mainState, matchState, lzState, deltaState;
  uint32_t lzRepStates[2], deltaRepStates[2];

  AdaptiveCode<256, 10> literals;
  AdaptiveCode<kOffsetSlots, 10> lzOffsets;
  AdaptiveCode<kLengthSlots, 10> lengths;
  AdaptiveCode<kOffsetSlots, 10> deltaOffsets;
  AdaptiveCode<kDeltaPowers, 8> deltaPowers;

  RecentSources<uint32_t> lzSources;
  RecentSources<uint64_t> deltaSources;  // raw offset, and the power above bit 32

  lzms::X86Filter x86;

  void Reset(size_t outputSize) {
    std::fill(std::begin(mainProbs), std::end(mainProbs), Probability{});
    std::fill(std::begin(matchProbs), std::end(matchProbs), Probability{});
    std::fill(std::begin(lzProbs), std::end(lzProbs), Probability{});
    std::fill(std::begin(deltaProbs), std::end(deltaProbs), Probability{});
    for (int i = 0; i < 2; ++i) {
      std::fill(std::begin(lzRepProbs[i]), std::end(lzRepProbs[i]), Probability{});
      std::fill(std::begin(deltaRepProbs[i]), std::end(deltaRepProbs[i]), Probability{});
      lzRepStates[i] = deltaRepStates[i] = 0;
    }
    mainState = matchState = lzState = deltaState = 0;

    const unsigned offsetSlots = OffsetSlotsFor(outputSize);
    literals.Reset(256, 1024);
    lzOffsets.Reset(offsetSlots, 1024);
    lengths.Reset(kLengthSlots, 512);
    deltaOffsets.Reset(offsetSlots, 1024);
    deltaPowers.Reset(kDeltaPowers, 512);

    lzSources.Reset();
    deltaSources.Reset();
  }
};

LzmsDecoder::LzmsDecoder(size_t maxOutputSize)
    : maxOutputSize_(std::min<size_t>(maxOutputSize, size_t{1} << 30)),
      state_(std::make_unique<State>()) {}

LzmsDecoder::~LzmsDecoder() = default;

namespace {

// Copies `length` bytes from `offset` back, as if byte by byte (the source may overlap what is
// being written). Away from the end it moves 8 bytes at a time and may write up to 7 bytes past
// the match, which the following items overwrite.
inline void CopyMatch(uint8_t* out, uint32_t offset, uint32_t length, const uint8_t* end) {
  const uint8_t* from = out - offset;
  if (offset >= 8 && static_cast<size_t>(end - out) >= size_t{length} + 8) {
    uint8_t* const stop = out + length;
    do {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < stop);
    return;
  }
  if (offset == 1) {
    std::memset(out, *from, length);
    return;
  }
  for (uint32_t n = 0; n < length; ++n)
    out[n] = from[n];
}

uint32_t ReadSlot(BackwardBitReader& bits, unsigned slot, const uint32_t* base,
                  const uint8_t* extra) {
  return base[slot] + bits.Read(extra[slot]);
}

}  // namespace

bool LzmsDecoder::Decode(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                         const std::atomic<bool>* giveUp) {
  if (inputSize % 2 != 0 || inputSize < 4 || outputSize > maxOutputSize_)
    return false;
  State& s = *state_;
  s.Reset(outputSize);
  RangeDecoder range;
  range.Start(input, inputSize);
  BackwardBitReader bits;
  bits.Start(input, inputSize);

  uint8_t* out = output;
  uint8_t* const end = output + outputSize;
  size_t nextLook = kGiveUpInterval;
  while (out != end) {
    if (static_cast<size_t>(out - output) >= nextLook) {
      if (giveUp != nullptr && giveUp->load(std::memory_order_relaxed))
        return false;
      nextLook += kGiveUpInterval;
    }
    if (range.Decode(s.mainProbs, s.mainState) == 0) {
      *out++ = static_cast<uint8_t>(s.literals.Decode(bits));
      continue;
    }

    if (range.Decode(s.matchProbs, s.matchState) == 0) {
      auto& recent = s.lzSources;
      recent.Settle(out);
      uint32_t offset;
      if (range.Decode(s.lzProbs, s.lzState) == 0) {
        offset =
            ReadSlot(bits, s.lzOffsets.Decode(bits), kOffsets.base.data(), kOffsets.extra.data());
      } else if (range.Decode(s.lzRepProbs[0], s.lzRepStates[0]) == 0) {
        offset = recent.Take(0);
      } else if (range.Decode(s.lzRepProbs[1], s.lzRepStates[1]) == 0) {
        offset = recent.Take(1);
      } else {
        offset = recent.Take(2);
      }
      recent.Use(offset);
      const uint32_t length =
          ReadSlot(bits, s.lengths.Decode(bits), kLengths.base.data(), kLengths.extra.data());
      if (length > static_cast<size_t>(end - out) || offset > static_cast<size_t>(out - output))
        return false;
      CopyMatch(out, offset, length, end);
      out += length;
      recent.pendingEnd = out;
      continue;
    }

    auto& recent = s.deltaSources;
    recent.Settle(out);
    uint32_t power;
    uint32_t rawOffset;
    if (range.Decode(s.deltaProbs, s.deltaState) == 0) {
      power = s.deltaPowers.Decode(bits);
      rawOffset =
          ReadSlot(bits, s.deltaOffsets.Decode(bits), kOffsets.base.data(), kOffsets.extra.data());
    } else {
      uint64_t pair;
      if (range.Decode(s.deltaRepProbs[0], s.deltaRepStates[0]) == 0)
        pair = recent.Take(0);
      else if (range.Decode(s.deltaRepProbs[1], s.deltaRepStates[1]) == 0)
        pair = recent.Take(1);
      else
        pair = recent.Take(2);
      power = static_cast<uint32_t>(pair >> 32);
      rawOffset = static_cast<uint32_t>(pair);
    }
    recent.Use(uint64_t{power} << 32 | rawOffset);
    const uint32_t length =
        ReadSlot(bits, s.lengths.Decode(bits), kLengths.base.data(), kLengths.extra.data());
    // A delta match adds the change between two earlier runs `span` apart to the run `offset`
    // back: out[i] = out[i - offset] + out[i - span] - out[i - offset - span].
    const uint64_t span = uint64_t{1} << power;
    const uint64_t offset = uint64_t{rawOffset} << power;
    if (length > static_cast<size_t>(end - out) ||
        offset + span > static_cast<size_t>(out - output))
      return false;
    const auto back = static_cast<ptrdiff_t>(offset);
    const auto step = static_cast<ptrdiff_t>(span);
    for (uint32_t n = 0; n < length; ++n, ++out)
      *out = static_cast<uint8_t>(out[-back] + out[-step] - out[-back - step]);
    recent.pendingEnd = out;
  }
  s.x86.Undo(output, outputSize);
  return true;
}

}  // namespace qlmrdl
