// Byte sources over memory for stage tests: whole, in fixed pieces, or counting its calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_source.h"

namespace qlmrdl::testing {

struct SourceStats {
  int calls = 0;
};

// Hands out `data` in pieces of at most `piece` bytes (0: as much as asked).
template <typename Container>
ByteSource MemorySource(Container data, size_t piece = 0,
                        std::shared_ptr<SourceStats> stats = nullptr) {
  auto state = std::make_shared<std::pair<Container, size_t>>(std::move(data), 0);
  return [state, piece, stats](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    if (stats)
      ++stats->calls;
    auto& [bytes, offset] = *state;
    uint64_t n = std::min<uint64_t>(capacity, bytes.size() - offset);
    if (piece != 0)
      n = std::min<uint64_t>(n, piece);
    if (n > 0)
      std::memcpy(buffer, reinterpret_cast<const uint8_t*>(bytes.data()) + offset, n);
    offset += n;
    return n;
  };
}

// Reads a source to its end in reads of `piece` bytes into a buffer pre-filled with a poison
// byte, so that a stage reporting more than it wrote shows up as 0xEE bytes.
inline std::string Drain(const ByteSource& source, size_t piece = 1 << 16) {
  std::string out;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    const uint64_t got = source(buffer.data(), buffer.size());
    if (got == 0)
      return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
}

}  // namespace qlmrdl::testing
