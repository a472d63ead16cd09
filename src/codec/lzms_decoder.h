// Our own decoder of raw LZMS, the format of Microsoft's compression interface, in portable C++:
// it produces exactly the bytes the platform's decoder (and wimlib's) produces, and refuses
// what they refuse or fails safely where they would misbehave.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlmrdl {

class LzmsDecoder {
 public:
  // For outputs of up to `maxOutputSize` bytes (at most 1 GiB).
  explicit LzmsDecoder(size_t maxOutputSize);
  ~LzmsDecoder();
  LzmsDecoder(const LzmsDecoder&) = delete;
  LzmsDecoder& operator=(const LzmsDecoder&) = delete;

  // Writes exactly `outputSize` bytes, or returns false for input that does not decode to that.
  // The input is read as 16-bit units, so an odd size, or one below 4, is refused. Also false
  // soon after `giveUp` is seen set: it is looked at every few hundred KiB of output.
  bool Decode(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
              const std::atomic<bool>* giveUp = nullptr);

 private:
  struct State;
  const size_t maxOutputSize_;
  std::unique_ptr<State> state_;
};

}  // namespace qlmrdl
