// The two readers of a raw LZMS buffer: a range decoder taking 16-bit units from the front, and a
// bit reader taking 16-bit units from the back. Both see zeros once their end is passed, as the
// reference decoder does; the item decoder's own bounds end the block instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qlmrdl::lzms {

inline uint16_t Unit(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Little-endian 32-bit load: one move where the machine is little-endian.
inline uint32_t Load32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

// One adaptive probability: the last 64 bits decoded with it, and how many of them were 0.
struct Probability {
  uint64_t history = 0x0000000055555555ull;
  uint32_t zeros = 48;

  // Chance out of 64 that the next bit is 0, kept away from 0 and 64.
  uint32_t Chance() const { return zeros + (zeros == 0) - (zeros == 64); }
  void Update(uint32_t bit) {
    zeros += static_cast<uint32_t>(history >> 63) - bit;
    history = history << 1 | bit;
  }
};

class RangeDecoder {
 public:
  // `size` is even and at least 4.
  void Start(const uint8_t* data, size_t size) {
    range_ = 0xFFFFFFFF;
    code_ = uint32_t{Unit(data)} << 16 | Unit(data + 2);
    next_ = data + 4;
    end_ = data + size;
  }

  uint32_t Decode(Probability& p) {
    if (range_ <= 0xFFFF) {
      range_ <<= 16;
      code_ <<= 16;
      if (next_ != end_) {
        code_ |= Unit(next_);
        next_ += 2;
      }
    }
    const uint32_t bound = (range_ >> 6) * p.Chance();
    uint32_t bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      range_ -= bound;
      code_ -= bound;
      bit = 1;
    }
    p.Update(bit);
    return bit;
  }

  // Decodes with the entry picked by `state`, which keeps the last bits of its decision.
  template <uint32_t kStates>
  uint32_t Decode(Probability (&probs)[kStates], uint32_t& state) {
    const uint32_t bit = Decode(probs[state]);
    state = ((state << 1) | bit) & (kStates - 1);
    return bit;
  }

 private:
  uint32_t range_ = 0;
  uint32_t code_ = 0;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Bits from the back of the buffer, first bit the high bit of the last unit.
class BackwardBitReader {
 public:
  void Start(const uint8_t* data, size_t size) {
    begin_ = data;
    next_ = data + size;
    bits_ = 0;
    count_ = 0;
  }

  // Makes at least `n` (up to 32) bits available.
  void Ensure(unsigned n) {
    if (count_ >= n)
      return;
    if (next_ - begin_ >= 4) {
      // The unit nearer the end comes first, which a little-endian load puts on top.
      next_ -= 4;
      bits_ |= uint64_t{Load32(next_)} << (32 - count_);
      count_ += 32;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (next_ != begin_) {
        next_ -= 2;
        bits_ |= uint64_t{Unit(next_)} << (48 - count_);
      }
      count_ += 16;
    }
  }

  // The next `n` (1 to 32) bits without taking them; Ensure(n) first.
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
  void Skip(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }

  // Reads `n` (0 to 30) bits.
  uint32_t Read(unsigned n) {
    if (n == 0)
      return 0;
    Ensure(n);
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

 private:
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  const uint8_t* next_ = nullptr;
  const uint8_t* begin_ = nullptr;
};

}  // namespace qlmrdl::lzms
