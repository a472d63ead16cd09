// Decodes one LZMS container buffer, as the platform's LZMS decompressor does in its default
// buffer mode. The container is parsed here; raw LZMS blocks go to wimlib.
#pragma once

#include <cstddef>
#include <cstdint>

struct wimlib_decompressor;

namespace qlmrdl {

class LzmsDecompressor {
 public:
  LzmsDecompressor();  // "code 201" when wimlib cannot make its decompressor
  ~LzmsDecompressor();
  LzmsDecompressor(const LzmsDecompressor&) = delete;
  LzmsDecompressor& operator=(const LzmsDecompressor&) = delete;

  // Decodes `input` straight into `output`. False for a refused container, a raw block that
  // does not decode, or a total above `capacity`; otherwise *produced is the container's total,
  // which may be less than the capacity.
  bool Decompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t capacity,
                  size_t* produced);

 private:
  wimlib_decompressor* handle_ = nullptr;
};

}  // namespace qlmrdl
