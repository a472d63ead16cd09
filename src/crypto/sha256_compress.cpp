/*
 * Picks the build of the compression function a new stream gets, from what the processor offers
 * and a process-wide limit.
 */
#include "crypto/sha256_compress.h"

#include <atomic>

#include "crypto/sha256_rounds.h"

namespace qlmrdl::sha256 {

namespace {

std::atomic<Rounds> limit{Rounds::ShaExtensions};

void CompressPortable(State& state, const uint8_t* blocks, size_t count) {
  detail::CompressRounds(state, blocks, count);
}

}  // namespace

bool Available(Rounds rounds) {
  // The processor is asked once, at the first call; later calls reuse the answers.
  static const bool bmi2 = HasBmi2(), extensions = HasShaExtensions();
  switch (rounds) {
    case Rounds::Portable:
      return true;
    case Rounds::Bmi2:
      return bmi2;
    case Rounds::ShaExtensions:
      return extensions;
  }
  return false;
}

Compressor CompressorFor(Rounds rounds) {
  switch (rounds) {
    case Rounds::ShaExtensions:
      return &CompressShaExtensions;
    case Rounds::Bmi2:
      return &CompressBmi2;
    default:
      return &CompressPortable;
  }
}

Compressor BestCompressor() {
  for (Rounds r : {Rounds::ShaExtensions, Rounds::Bmi2}) {
    // The enum's order is compared as speed: with the limit at Bmi2, ShaExtensions fails (2 <= 1)
    // and Bmi2 is tried next.
    if (r <= limit.load(std::memory_order_relaxed) && Available(r))
      return CompressorFor(r);
  }
  return &CompressPortable;
}

void LimitRounds(Rounds fastest) {
  limit = fastest;
}

}  // namespace qlmrdl::sha256
