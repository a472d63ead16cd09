// The SHA-256 compression function over whole 64-byte blocks, in three builds: portable C++, the
// same compiled for BMI2, and the x86 SHA extensions. The hasher takes the fastest this
// processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlmrdl::sha256 {

using State = uint32_t[8];
using Compressor = void (*)(State&, const uint8_t*, size_t);

enum class Rounds { Portable, Bmi2, ShaExtensions };  // slowest first

// Whether this processor (and build) can run them; Portable always can.
bool Available(Rounds rounds);
// Only for rounds that are available.
Compressor CompressorFor(Rounds rounds);

// The fastest available rounds, but none faster than the limit (tests and benchmarks compare
// them on one machine; hashers made before a change keep what they had).
Compressor BestCompressor();
void LimitRounds(Rounds fastest);

}  // namespace qlmrdl::sha256
