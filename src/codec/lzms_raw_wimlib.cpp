// LzmsRawDecoder over wimlib, whose LZMS decoder is the raw form of the platform's.
#include <wimlib.h>

#include "codec/lzms_raw_decoder.h"
#include "core/errors.h"

namespace qlmrdl {

namespace {

class WimlibLzmsDecoder final : public LzmsRawDecoder {
 public:
  explicit WimlibLzmsDecoder(size_t maxBlockSize) {
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, maxBlockSize, &handle_) != 0) {
      handle_ = nullptr;
      ThrowError(ErrorCode::kNoDecompressor);
    }
  }
  ~WimlibLzmsDecoder() override { wimlib_free_decompressor(handle_); }

  // wimlib's call cannot be interrupted: a cancel waits for the block.
  bool Decode(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
              const std::atomic<bool>* /*giveUp*/) override {
    // wimlib refuses odd sizes, and libwim 1.13.6 crashes on outputs of 0 to 2 bytes, which an
    // input of at least 4 bytes below the output size excludes.
    if (inputSize % 2 != 0 || inputSize < 4 || inputSize >= outputSize)
      return false;
    return wimlib_decompress(input, inputSize, output, outputSize, handle_) == 0;
  }

 private:
  wimlib_decompressor* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<LzmsRawDecoder> MakeLzmsRawDecoder(size_t maxBlockSize) {
  return std::make_unique<WimlibLzmsDecoder>(maxBlockSize);
}

}  // namespace qlmrdl
