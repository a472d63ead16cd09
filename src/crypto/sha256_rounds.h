// The SHA-256 compression function over whole 64-byte blocks, which our own SHA-256 runs: the
// rounds in portable C++, shared by the plain build of them and the one compiled for BMI2
// (whose three-operand rotates and and-not shorten every round), and the processor-specific
// builds. Private to crypto/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlmrdl::sha256 {

using State = uint32_t[8];
using Compressor = void (*)(State&, const uint8_t*, size_t);

// The processor's own builds, in sha256_rounds_x86.cpp (stand-ins that are never chosen
// elsewhere).
bool HasBmi2();
bool HasShaExtensions();
void CompressBmi2(State& state, const uint8_t* blocks, size_t count);
void CompressShaExtensions(State& state, const uint8_t* blocks, size_t count);

namespace detail {

alignas(16) inline constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Eight rounds per step with the roles of a..h passed along instead of moved, and the message
// schedule kept in a ring of 16 words that each round extends.
#define QLMR_SHA_ROUND(a, b, c, d, e, f, g, h, t)                                            \
  do {                                                                                       \
    uint32_t& wt = w[(t)&15];                                                                \
    if ((t) >= 16) {                                                                         \
      const uint32_t w15 = w[((t)-15) & 15], w2 = w[((t)-2) & 15];                           \
      wt += (Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3)) + w[((t)-7) & 15] +                  \
            (Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10));                                      \
    }                                                                                        \
    const uint32_t t1 =                                                                      \
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kRound[t] + wt; \
    d += t1;                                                                                 \
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));           \
  } while (false)

[[gnu::always_inline]] inline void CompressRounds(State& state, const uint8_t* blocks,
                                                  size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
      w[t] = LoadBe32(blocks + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
    for (int t = 0; t < 64; t += 8) {
      QLMR_SHA_ROUND(a, b, c, d, e, f, g, h, t + 0);
      QLMR_SHA_ROUND(h, a, b, c, d, e, f, g, t + 1);
      QLMR_SHA_ROUND(g, h, a, b, c, d, e, f, t + 2);
      QLMR_SHA_ROUND(f, g, h, a, b, c, d, e, t + 3);
      QLMR_SHA_ROUND(e, f, g, h, a, b, c, d, t + 4);
      QLMR_SHA_ROUND(d, e, f, g, h, a, b, c, t + 5);
      QLMR_SHA_ROUND(c, d, e, f, g, h, a, b, t + 6);
      QLMR_SHA_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef QLMR_SHA_ROUND

}  // namespace detail
}  // namespace qlmrdl::sha256
