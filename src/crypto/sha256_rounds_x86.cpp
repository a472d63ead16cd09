// The SHA-256 rounds that need x86 instructions beyond the baseline: the portable rounds
// compiled for BMI2, and the SHA extensions (sha256rnds2 does two rounds, sha256msg1/2 extend the
// message schedule, four words at a time). Only these functions are compiled for those
// instructions, and the processor is asked before they are used.
#include "crypto/sha256_rounds.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace qlmrdl::sha256 {

namespace {

// EBX of CPUID leaf 7 (structured extended features) and ECX of leaf 1; 0 where not reported.
unsigned Leaf7Ebx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 ? ebx : 0;
}
unsigned Leaf1Ecx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 ? ecx : 0;
}

}  // namespace

bool HasBmi2() {
  return (Leaf7Ebx() & (bit_BMI | bit_BMI2)) == (bit_BMI | bit_BMI2);
}

bool HasShaExtensions() {
  const unsigned needed = bit_SSSE3 | bit_SSE4_1;
  return (Leaf1Ecx() & needed) == needed && (Leaf7Ebx() & bit_SHA) != 0;
}

__attribute__((target("bmi,bmi2"))) void CompressBmi2(State& state, const uint8_t* blocks,
                                                      size_t count) {
  detail::CompressRounds(state, blocks, count);
}

__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaExtensions(State& state,
                                                                       const uint8_t* blocks,
                                                                       size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the words as ABEF and CDGH.
  __m128i cdab =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];  // schedule words 4j..4j+3 in w[j % 4]
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      __m128i m;
      if (j < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)),
                             byteSwap);
      } else {
        // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four at a time.
        const __m128i older = w[j % 4], old = w[(j + 1) % 4], mid = w[(j + 2) % 4],
                      last = w[(j + 3) % 4];
        m = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(older, old), _mm_alignr_epi8(last, mid, 4)), last);
      }
      w[j % 4] = m;
      const __m128i k = _mm_add_epi32(
          m, _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kRound + 4 * j)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace qlmrdl::sha256

#else

namespace qlmrdl::sha256 {

bool HasBmi2() {
  return false;
}

bool HasShaExtensions() {
  return false;
}

void CompressBmi2(State& state, const uint8_t* blocks, size_t count) {
  detail::CompressRounds(state, blocks, count);
}

void CompressShaExtensions(State& state, const uint8_t* blocks, size_t count) {
  detail::CompressRounds(state, blocks, count);
}

}  // namespace qlmrdl::sha256

#endif
