#include "codec/lzms_x86_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "codec/lzms_bit_readers.h"

namespace qlmrdl::lzms {

namespace {

constexpr uint32_t kTargetWindow = 65535;
constexpr int64_t kMaxTranslationDistance = 1023;
// Nothing is translated in the last 16 bytes, nor at the very first byte.
constexpr size_t kTail = 16;

constexpr std::array<bool, 256> kMaybeOpcode = [] {
  std::array<bool, 256> t{};
  for (uint8_t b : {0x48, 0x4C, 0xE8, 0xE9, 0xF0, 0xFF})
    t[b] = true;
  return t;
}();

// The first position in [i, end) whose byte may start a translated instruction, or `end`. Most
// bytes of most data are none of the six, so the SSE2 path looks at 16 at a time.
size_t NextCandidate(const uint8_t* data, size_t i, size_t end) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i k48 = _mm_set1_epi8(0x48), k4C = _mm_set1_epi8(0x4C);
  const __m128i kE8 = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i kE9 = _mm_set1_epi8(static_cast<char>(0xE9));
  const __m128i kF0 = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i kFF = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, k48), _mm_cmpeq_epi8(v, k4C)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, kE8), _mm_cmpeq_epi8(v, kE9))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, kF0), _mm_cmpeq_epi8(v, kFF)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0)
      return i + static_cast<unsigned>(std::countr_zero(mask));
  }
#endif
  while (i < end && !kMaybeOpcode[data[i]])
    ++i;
  return i;
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

X86Filter::X86Filter() : base_(kTargetWindow + 1) {}

void X86Filter::Undo(uint8_t* data, size_t size) {
  if (size <= kTail + 1)
    return;
  if (lastUse_.empty())
    lastUse_.assign(65536, 0);
  if (base_ > std::numeric_limits<uint32_t>::max() - size - 2 * (kTargetWindow + 1)) {
    std::fill(lastUse_.begin(), lastUse_.end(), 0);
    base_ = kTargetWindow + 1;
  }

  int64_t lastCode = -kMaxTranslationDistance - 1;  // position after the last likely instruction
  const size_t end = size - kTail;
  size_t i = 1;
  while ((i = NextCandidate(data, i, end)) < end) {
    // Length of the opcode bytes before the 32-bit operand, or 0 when this is no candidate.
    size_t opcode = 0;
    int64_t maxDistance = kMaxTranslationDistance;
    const uint8_t b = data[i];
    if (b == 0xE8) {
      opcode = 1;
      maxDistance >>= 1;  // calls are common in any data, so they need closer evidence
    } else if (b == 0xE9) {
      i += 5;  // jumps are never translated; their operand is skipped
      continue;
    } else if (b == 0xFF) {
      if (data[i + 1] == 0x15)
        opcode = 2;
    } else if (b == 0xF0) {
      if (data[i + 1] == 0x83 && data[i + 2] == 0x05)
        opcode = 3;
    } else if ((data[i + 2] & 0x07) == 0x05) {
      // 0x48 or 0x4C, a REX prefix: lea, or mov under the format's extra conditions.
      const uint8_t op = data[i + 1];
      if (op == 0x8D || (op == 0x8B && (b & 0x04) == 0 && (data[i + 2] & 0xF0) == 0))
        opcode = 3;
    }
    if (opcode == 0) {
      ++i;
      continue;
    }

    uint8_t* operand = data + i + opcode;
    const int64_t at = static_cast<int64_t>(i);
    if (at - lastCode <= maxDistance)
      Store32(operand, Load32(operand) - static_cast<uint32_t>(i));
    const uint16_t target = static_cast<uint16_t>(i + Unit(operand));
    const size_t last = i + opcode + 3;
    const uint32_t stamp = base_ + static_cast<uint32_t>(last);
    if (stamp - lastUse_[target] <= kTargetWindow)
      lastCode = static_cast<int64_t>(last);
    lastUse_[target] = stamp;
    i = last + 1;
  }
  base_ += static_cast<uint32_t>(size) + kTargetWindow + 1;
}

}  // namespace qlmrdl::lzms
