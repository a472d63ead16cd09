#include "codec/lzms_huffman.h"

#include <cstdint>
#include <utility>

namespace qlmrdl::lzms {

namespace {

constexpr unsigned kSymbolBits = 10;
constexpr uint32_t kSymbolMask = (1u << kSymbolBits) - 1;

// Sorts keys (frequency << 10 | symbol, given in symbol order) by frequency, keeping symbol
// order among equals. A code sees at most 1024 symbols between rebuilds, which halve the
// counts, so frequencies stay below 2100: one or two stable passes of 6 bits do it.
void SortKeys(uint32_t* keys, unsigned count) {
  uint32_t highest = 0;
  for (unsigned i = 0; i < count; ++i)
    highest = std::max(highest, keys[i]);
  highest >>= kSymbolBits;
  if (highest >= 4096) {
    std::sort(keys, keys + count);
    return;
  }
  uint32_t scratch[kMaxSymbols];
  uint32_t* from = keys;
  uint32_t* to = scratch;
  for (unsigned shift = kSymbolBits; shift == kSymbolBits || (highest >> (shift - kSymbolBits));
       shift += 6) {
    // Each half of the input counts and scatters with its own counters, the second half's
    // placed after the first's in every bucket. That keeps the sort stable and gives the
    // processor two independent chains where runs of equal digits would queue on one counter.
    const unsigned half = count / 2;
    unsigned first[64] = {}, second[64] = {};
    for (unsigned i = 0; i < half; ++i) {
      ++first[(from[i] >> shift) & 63];
      ++second[(from[half + i] >> shift) & 63];
    }
    if (count % 2 != 0)
      ++second[(from[count - 1] >> shift) & 63];
    for (unsigned b = 0, at = 0; b < 64; ++b) {
      const unsigned n = first[b];
      first[b] = at;
      at += n;
      const unsigned m = second[b];
      second[b] = at;
      at += m;
    }
    for (unsigned i = 0; i < half; ++i) {
      const uint32_t a = from[i], b = from[half + i];
      to[first[(a >> shift) & 63]++] = a;
      to[second[(b >> shift) & 63]++] = b;
    }
    if (count % 2 != 0)
      to[second[(from[count - 1] >> shift) & 63]++] = from[count - 1];
    std::swap(from, to);
  }
  if (from != keys)
    std::copy_n(from, count, keys);
}

}  // namespace

void HuffmanLengths(const uint32_t* freqs, unsigned count, uint8_t* lengths) {
  // Symbols ordered by frequency, then value: the order in which lengths are handed out.
  uint32_t keys[kMaxSymbols];
  for (unsigned s = 0; s < count; ++s)
    keys[s] = freqs[s] << kSymbolBits | s;
  SortKeys(keys, count);

  // Two queues: leaves in weight order, and inner nodes, which are made in weight order too.
  // Only the inner nodes are kept, each with its weight and the index of its parent. An empty
  // queue shows an infinite weight at its head, so each pick is one comparison; a leaf wins a
  // tie.
  constexpr uint32_t kNone = UINT32_MAX;
  uint32_t leafWeight[kMaxSymbols + 2];
  for (unsigned i = 0; i < count; ++i)
    leafWeight[i] = keys[i] >> kSymbolBits;
  leafWeight[count] = leafWeight[count + 1] = kNone;
  uint32_t weight[kMaxSymbols + 1];
  uint32_t parent[kMaxSymbols];
  unsigned leaf = 0;
  unsigned inner = 0;  // first inner node without a parent yet
  for (unsigned made = 0; made + 1 < count; ++made) {
    // The two picks need at most the next two of each queue; loading all four first keeps the
    // loads off the chain of comparisons.
    weight[made] = weight[made + 1] = kNone;
    const uint32_t l0 = leafWeight[leaf], l1 = leafWeight[leaf + 1];
    const uint32_t n0 = weight[inner], n1 = weight[inner + 1];
    uint32_t sum;
    if (l0 <= n0) {
      parent[inner] = made;  // kept only if the second pick takes the inner node
      if (l1 <= n0) {
        sum = l0 + l1;
        leaf += 2;
      } else {
        sum = l0 + n0;
        leaf += 1;
        inner += 1;
      }
    } else {
      parent[inner] = made;
      if (l0 <= n1) {
        sum = n0 + l0;
        leaf += 1;
        inner += 1;
      } else {
        parent[inner + 1] = made;
        sum = n0 + n1;
        inner += 2;
      }
    }
    weight[made] = sum;
  }

  // From the root down, each inner node turns one codeword of its depth into two one longer.
  // Depths past the limit take the longest length that still has a codeword to split; with
  // LZMS's frequencies that never happens, but it keeps the code complete whatever the input.
  unsigned perLength[kMaxCodewordLength + 2] = {};
  const unsigned root = count - 2;
  perLength[1] = 2;
  uint32_t* depth = weight;  // weights are no longer needed
  depth[root] = 0;
  for (unsigned node = root; node-- > 0;) {
    depth[node] = depth[parent[node]] + 1;
    unsigned length = depth[node];
    if (length >= kMaxCodewordLength) {
      length = kMaxCodewordLength - 1;
      while (perLength[length] == 0)
        --length;
    }
    --perLength[length];
    perLength[length + 1] += 2;
  }

  unsigned next = 0;
  for (unsigned length = kMaxCodewordLength; length >= 1; --length) {
    for (unsigned n = perLength[length]; n > 0; --n)
      lengths[keys[next++] & kSymbolMask] = static_cast<uint8_t>(length);
  }
}

void BuildDecodeTable(const uint32_t* freqs, unsigned count, unsigned tableBits, uint16_t* table,
                      LongCodewords& longs) {
  uint8_t lengths[kMaxSymbols];
  if (count >= 2)
    HuffmanLengths(freqs, count, lengths);
  else if (count == 1)
    lengths[0] = 1;

  // Counted and placed in two halves with their own counters, as in SortKeys: runs of one
  // length would otherwise queue on a single counter.
  const unsigned half = count / 2;
  unsigned firstHalf[kMaxCodewordLength + 1] = {}, secondHalf[kMaxCodewordLength + 1] = {};
  for (unsigned s = 0; s < half; ++s) {
    ++firstHalf[lengths[s]];
    ++secondHalf[lengths[half + s]];
  }
  if (count % 2 != 0)
    ++secondHalf[lengths[count - 1]];
  unsigned perLength[kMaxCodewordLength + 1];
  unsigned at = 0;
  uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodewordLength; ++length) {
    const unsigned inFirst = firstHalf[length];
    perLength[length] = inFirst + secondHalf[length];
    longs.start[length] = static_cast<uint16_t>(at);
    firstHalf[length] = at;
    secondHalf[length] = at + inFirst;
    at += perLength[length];
    longs.first[length] = static_cast<uint16_t>(code);
    longs.limit[length] = (code + perLength[length]) << (kMaxCodewordLength - length);
    code = (code + perLength[length]) << 1;
  }
  // Canonical order: by length, then by value.
  for (unsigned s = 0; s < half; ++s) {
    longs.symbols[firstHalf[lengths[s]]++] = static_cast<uint16_t>(s);
    longs.symbols[secondHalf[lengths[half + s]]++] = static_cast<uint16_t>(half + s);
  }
  if (count % 2 != 0)
    longs.symbols[secondHalf[lengths[count - 1]]++] = static_cast<uint16_t>(count - 1);

  // Canonical codewords of one length are consecutive and shorter ones come first, so the table
  // fills from the front.
  uint16_t* out = table;
  for (unsigned i = 0, length = 1; length <= tableBits; ++length) {
    for (unsigned n = perLength[length]; n > 0; --n, ++i) {
      const uint16_t entry = static_cast<uint16_t>(longs.symbols[i] << 4 | length);
      out = std::fill_n(out, size_t{1} << (tableBits - length), entry);
    }
  }
  std::fill(out, table + (size_t{1} << tableBits), uint16_t{0});
}

unsigned LongCodewordEntry(uint32_t bits, const LongCodewords& longs, unsigned tableBits,
                           unsigned count) {
  for (unsigned length = tableBits + 1; length <= kMaxCodewordLength; ++length) {
    if (bits < longs.limit[length]) {
      const unsigned codeword = bits >> (kMaxCodewordLength - length);
      return longs.symbols[longs.start[length] + codeword - longs.first[length]] << 4 | length;
    }
  }
  return count << 4 | 1;
}

}  // namespace qlmrdl::lzms
