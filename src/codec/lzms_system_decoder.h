// The system's own decoder of whole LZMS container buffers, where the platform has one (the
// Compression API of Windows 8 and later). Where it has none, LzmsDecompressor parses the
// container itself and hands the raw blocks to an LzmsRawDecoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlmrdl {

class LzmsSystemDecoder {
 public:
  virtual ~LzmsSystemDecoder() = default;
  // Same contract as LzmsDecompressor::Decompress.
  virtual bool Decompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t capacity,
                          size_t* produced) = 0;
};

// A new decoder (one per thread), or null when this system has none.
std::unique_ptr<LzmsSystemDecoder> MakeLzmsSystemDecoder();

}  // namespace qlmrdl
