// LzmsRawDecoder over our own portable LZMS decoder.
#include "codec/lzms_decoder.h"
#include "codec/lzms_raw_decoder.h"

#include <new>

#include "core/errors.h"

namespace qlmrdl {

namespace {

class OwnLzmsDecoder final : public LzmsRawDecoder {
 public:
  explicit OwnLzmsDecoder(size_t maxBlockSize) : decoder_(maxBlockSize) {}

  bool Decode(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
              const std::atomic<bool>* giveUp) override {
    // Passing the flag on lets a cancel end a block midway; the false then looks like bad data
    // until LzmsDecompressor::GaveUp tells them apart.
    return decoder_.Decode(input, inputSize, output, outputSize, giveUp);
  }

 private:
  LzmsDecoder decoder_;
};

}  // namespace

std::unique_ptr<LzmsRawDecoder> MakeLzmsRawDecoder(size_t maxBlockSize) {
  try {
    return std::make_unique<OwnLzmsDecoder>(maxBlockSize);
  } catch (const std::bad_alloc&) {
    ThrowError(ErrorCode::kNoDecompressor);
  }
}

}  // namespace qlmrdl
