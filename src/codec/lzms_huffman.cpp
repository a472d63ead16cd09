#include "codec/lzms_huffman.h"

namespace qlmrdl::lzms {

void HuffmanLengths(const uint32_t* freqs, unsigned count, uint8_t* lengths) {
  // Symbols ordered by frequency, then value: the order in which lengths are handed out.
  uint64_t keys[kMaxSymbols];
  for (unsigned s = 0; s < count; ++s)
    keys[s] = uint64_t{freqs[s]} << 16 | s;
  std::sort(keys, keys + count);

  // Two queues: leaves in weight order, and inner nodes, which are made in weight order too.
  // Only the inner nodes are kept, each with its weight and then the index of its parent.
  uint32_t weight[kMaxSymbols];
  uint32_t parent[kMaxSymbols];
  unsigned leaf = 0;
  unsigned inner = 0;  // first inner node without a parent yet
  for (unsigned made = 0; made + 1 < count; ++made) {
    uint32_t sum = 0;
    for (int child = 0; child < 2; ++child) {
      if (leaf < count && (inner == made || (keys[leaf] >> 16) <= weight[inner])) {
        sum += static_cast<uint32_t>(keys[leaf++] >> 16);
      } else {
        parent[inner++] = made;
        sum += weight[inner - 1];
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
      lengths[keys[next++] & 0xFFFF] = static_cast<uint8_t>(length);
  }
}

void BuildDecodeTable(const uint32_t* freqs, unsigned count, unsigned tableBits, uint16_t* table,
                      LongCodewords& longs) {
  uint8_t lengths[kMaxSymbols];
  if (count >= 2)
    HuffmanLengths(freqs, count, lengths);
  else if (count == 1)
    lengths[0] = 1;

  unsigned perLength[kMaxCodewordLength + 1] = {};
  for (unsigned s = 0; s < count; ++s)
    ++perLength[lengths[s]];
  uint16_t place[kMaxCodewordLength + 1];
  unsigned at = 0;
  uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodewordLength; ++length) {
    longs.start[length] = place[length] = static_cast<uint16_t>(at);
    at += perLength[length];
    longs.first[length] = static_cast<uint16_t>(code);
    longs.limit[length] = (code + perLength[length]) << (kMaxCodewordLength - length);
    code = (code + perLength[length]) << 1;
  }
  // Canonical order: by length, then by value.
  for (unsigned s = 0; s < count; ++s)
    longs.symbols[place[lengths[s]]++] = static_cast<uint16_t>(s);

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
