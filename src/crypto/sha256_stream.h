// Our own SHA-256, whose running state can be saved and taken up again later, in another
// process or on another platform: neither OpenSSL's EVP interface nor BCrypt hands it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/sha256_compress.h"

namespace qlmrdl {

// The saved state: the eight words and the byte count (big-endian), then the bytes of the block
// begun, zero-filled to 64.
constexpr size_t kSha256SavedStateSize = 32 + 8 + 64;
using Sha256SavedState = std::array<uint8_t, kSha256SavedStateSize>;

class Sha256Stream {
 public:
  Sha256Stream();

  void Update(const uint8_t* data, size_t count);
  // The digest of everything so far; the stream must not be used afterwards.
  void Finish(uint8_t (&digest)[32]);

  Sha256SavedState Save() const;
  // None when `saved` is not a state Save could have written.
  static std::optional<Sha256Stream> Restore(std::span<const uint8_t> saved);

 private:
  sha256::State state_;
  uint64_t length_ = 0;  // bytes so far
  uint8_t pending_[64];  // the first length_ % 64 bytes are the block begun
  sha256::Compressor compress_;
};

}  // namespace qlmrdl
