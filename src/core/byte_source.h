// The pull interface through which the pipeline's stages read each other.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qlmrdl {

// Places at most `capacity` bytes at the start of `buffer` and returns how many. 0 for a
// capacity above 0 means the end of the stream, and stays so. Failures are thrown.
using ByteSource = std::function<uint64_t(uint8_t* buffer, uint64_t capacity)>;

// Beside a ByteSource, for stages that hold the bytes already: lends at most `most` of the
// stream's next bytes where they lie, without copying them. The view stays valid until the next
// call on the same stream (lending or reading), which both move on from where it ended. An empty
// view for `most` above 0 means the end; failures are thrown.
using ByteLender = std::function<std::span<const uint8_t>(uint64_t most)>;

// Calls `source` until `count` bytes are gathered or it reports the end; returns the number
// gathered. A short result is for the caller to judge (clean end or truncation).
uint64_t ReadExactly(const ByteSource& source, uint8_t* buffer, uint64_t count);

}  // namespace qlmrdl
