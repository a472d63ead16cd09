// Decodes one LZMS container buffer, as the platform's LZMS decompressor does in its default
// buffer mode: through the system's decoder where there is one, otherwise the container is
// parsed here and raw LZMS blocks go to an LzmsRawDecoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlmrdl {

class LzmsRawDecoder;
class LzmsSystemDecoder;

class LzmsDecompressor {
 public:
  // "code 201" when the raw decoder cannot be made. Where the decoder can stop in the middle of
  // a block, it does so once `giveUp` (the job's cancel flag, or null) is set.
  explicit LzmsDecompressor(const std::atomic<bool>* giveUp = nullptr);
  ~LzmsDecompressor();
  LzmsDecompressor(const LzmsDecompressor&) = delete;
  LzmsDecompressor& operator=(const LzmsDecompressor&) = delete;

  // Decodes `input` straight into `output`. False for a refused container, a raw block that
  // does not decode, or a total above `capacity`; otherwise *produced is the container's total,
  // which may be less than the capacity.
  bool Decompress(const uint8_t* input, size_t inputSize, uint8_t* output, size_t capacity,
                  size_t* produced);

  // After a false from Decompress: whether the give-up flag was set, rather than the data bad.
  bool GaveUp() const { return giveUp_ != nullptr && giveUp_->load(); }

 private:
  std::unique_ptr<LzmsSystemDecoder> system_;  // when set, raw_ is not used
  std::unique_ptr<LzmsRawDecoder> raw_;
  const std::atomic<bool>* giveUp_;
};

}  // namespace qlmrdl
