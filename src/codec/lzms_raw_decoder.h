// One raw LZMS stream (no container) decoded into a buffer of its exact uncompressed size.
// The container rules live in LzmsDecompressor; a backend decodes the raw blocks only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlmrdl {

class LzmsRawDecoder {
 public:
  virtual ~LzmsRawDecoder() = default;
  // Writes exactly `outputSize` bytes, or returns false for input that does not decode to that.
  // A backend that can stops early, also with false, once it sees `giveUp` (may be null) set.
  virtual bool Decode(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                      const std::atomic<bool>* giveUp) = 0;
};

// The backend chosen by the build, for blocks of up to `maxBlockSize` bytes; "code 201" when it
// cannot be set up. One per thread.
std::unique_ptr<LzmsRawDecoder> MakeLzmsRawDecoder(size_t maxBlockSize);

}  // namespace qlmrdl
