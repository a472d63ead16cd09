// The pull interface through which the pipeline's stages read each other.
#pragma once

#include <cstdint>
#include <functional>

namespace qlmrdl {

// Places at most `capacity` bytes at the start of `buffer` and returns how many. 0 for a
// capacity above 0 means the end of the stream, and stays so. Failures are thrown.
using ByteSource = std::function<uint64_t(uint8_t* buffer, uint64_t capacity)>;

// Calls `source` until `count` bytes are gathered or it reports the end; returns the number
// gathered. A short result is for the caller to judge (clean end or truncation).
uint64_t ReadExactly(const ByteSource& source, uint8_t* buffer, uint64_t count);

}  // namespace qlmrdl
