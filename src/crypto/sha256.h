// Incremental SHA-256 with lowercase hexadecimal output, and the digest comparison rule.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/sha256_stream.h"

namespace qlmrdl {

class Sha256Engine;

class Sha256Hasher {
 public:
  // With `savable`, the running state can be saved and restored (for a job that goes on later).
  explicit Sha256Hasher(bool savable = false);  // "code 505", "code 506"
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // Hashes the caller's bytes in place; "code 501" after FinishHex, "code 502" on failure.
  void Update(const uint8_t* data, uint64_t count);

  // 64 lowercase hexadecimal characters; only once ("code 503"); "code 504" on failure.
  std::string FinishHex();

  // The state so far, from a savable hasher before FinishHex; none otherwise.
  std::optional<Sha256SavedState> Save() const;
  // Takes up a saved state: false when this hasher is not savable or `saved` is not a state.
  bool Restore(std::span<const uint8_t> saved);

 private:
  std::unique_ptr<Sha256Engine> engine_;
  bool finalized_ = false;
};

// Equal after turning ASCII capitals into small letters; nothing else is normalised.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace qlmrdl
