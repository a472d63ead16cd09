#include "pipeline/job_status.h"

namespace qlmrdl {

namespace {

// a * b as a 128-bit number in two 64-bit halves, without a 128-bit type (there is none on
// 32-bit targets).
struct Wide {
  uint64_t high;
  uint64_t low;
};

Wide Multiply(uint64_t a, uint64_t b) {
  const uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
  const uint64_t bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
  const uint64_t lowLow = aLow * bLow;
  const uint64_t highLow = aHigh * bLow;
  const uint64_t lowHigh = aLow * bHigh;
  const uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFF) + (lowHigh & 0xFFFFFFFF);
  return {aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
          (middle << 32) | (lowLow & 0xFFFFFFFF)};
}

bool NotAbove(Wide a, Wide b) {
  return a.high < b.high || (a.high == b.high && a.low <= b.low);
}

}  // namespace

uint32_t ProgressPosition(uint64_t bytesDone, uint64_t bytesTotal) {
  if (bytesTotal == 0)
    return 0;
  if (bytesDone >= bytesTotal)
    return 1000;
  if (bytesDone <= UINT64_MAX / 1000)
    return static_cast<uint32_t>(bytesDone * 1000 / bytesTotal);
  // Beyond 2^64 / 1000 the product would wrap: find the largest p with p * total <= done * 1000.
  const Wide scaled = Multiply(bytesDone, 1000);
  uint32_t low = 0, high = 999;
  while (low < high) {
    const uint32_t middle = (low + high + 1) / 2;
    if (NotAbove(Multiply(bytesTotal, middle), scaled))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

}  // namespace qlmrdl
