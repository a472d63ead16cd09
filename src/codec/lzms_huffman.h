// The adaptive Huffman codes of LZMS. Nothing about a code is transmitted: encoder and decoder
// both start from equal frequencies, count every decoded symbol, and rebuild the code from the
// counts after a fixed number of symbols, halving the counts each time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "codec/lzms_bit_readers.h"

namespace qlmrdl::lzms {

constexpr unsigned kMaxCodewordLength = 15;
constexpr unsigned kMaxSymbols = 799;

// Codeword lengths of the canonical code LZMS derives from `freqs` (`count` >= 2 symbols, each
// frequency at least 1): the classic Huffman tree that takes a leaf before an inner node of
// equal weight, longer codewords going to symbols of lower frequency, then of lower value.
void HuffmanLengths(const uint32_t* freqs, unsigned count, uint8_t* lengths);

// What a decode table needs for codewords longer than its index: per length, the first
// codeword and the end of the codewords of that length (both left-aligned to 15 bits), and where
// that length's symbols start in `symbols` (canonical order).
struct LongCodewords {
  uint16_t first[kMaxCodewordLength + 1];
  uint32_t limit[kMaxCodewordLength + 1];
  uint16_t start[kMaxCodewordLength + 1];
  uint16_t symbols[kMaxSymbols];
};

// Fills `table` (1 << tableBits entries: symbol << 4 | length, or 0 where the codeword is longer
// than tableBits) and `longs` with the code for `freqs`. With fewer than two symbols the code is
// incomplete; the missing codewords decode to the symbol `count`, which the caller refuses.
void BuildDecodeTable(const uint32_t* freqs, unsigned count, unsigned tableBits, uint16_t* table,
                      LongCodewords& longs);

// The entry (symbol << 4 | length) for a codeword longer than the table's index, given the next
// 15 bits; symbol `count` with length 1 when the code has no such codeword.
unsigned LongCodewordEntry(uint32_t bits, const LongCodewords& longs, unsigned tableBits,
                           unsigned count);

template <unsigned kSymbols, unsigned kTableBits>
class AdaptiveCode {
 public:
  // Equal frequencies for `count` (at most kSymbols) symbols, rebuilt every `interval` symbols.
  // Every block starts so, nearly always with the same count: the starting code is built once
  // and copied after that.
  void Reset(unsigned count, unsigned interval) {
    count_ = count;
    interval_ = interval;
    std::fill_n(freqs_, kSymbols + 1, 1u);
    untilRebuild_ = interval_;
    if (startCount_ == count) {
      std::copy_n(startTable_, std::size(table_), table_);
      longs_ = startLongs_;
      return;
    }
    Build();
    std::copy_n(table_, std::size(table_), startTable_);
    startLongs_ = longs_;
    startCount_ = count;
  }

  // A symbol below count(), or count() itself for a codeword that a tiny code lacks.
  unsigned Decode(BackwardBitReader& in) {
    in.Ensure(kMaxCodewordLength);
    unsigned entry = table_[in.Peek(kTableBits)];
    if (entry == 0) [[unlikely]]
      entry = LongCodewordEntry(in.Peek(kMaxCodewordLength), longs_, kTableBits, count_);
    in.Skip(entry & 15);
    const unsigned symbol = entry >> 4;
    ++freqs_[symbol];
    if (--untilRebuild_ == 0) [[unlikely]]
      Rebuild();
    return symbol;
  }

  unsigned count() const { return count_; }

 private:
  void Build() {
    BuildDecodeTable(freqs_, count_, kTableBits, table_, longs_);
    untilRebuild_ = interval_;
  }
  [[gnu::noinline]] void Rebuild() {
    Build();
    for (unsigned s = 0; s < count_; ++s)
      freqs_[s] = (freqs_[s] >> 1) + 1;
  }

  uint16_t table_[1u << kTableBits];
  unsigned count_ = 0;
  unsigned interval_ = 0;
  unsigned untilRebuild_ = 0;
  uint32_t freqs_[kSymbols + 1];  // one more for the symbol a tiny code lacks
  LongCodewords longs_;
  // The code from equal frequencies for startCount_ symbols.
  unsigned startCount_ = 0;
  uint16_t startTable_[1u << kTableBits];
  LongCodewords startLongs_;
};

}  // namespace qlmrdl::lzms
