// SHA-256 for every digest the program checks: one hasher (Update, FinishHex, and DigestHex for
// bytes at hand), the saved form of its running state, and the digest comparison rule.
//
// Which rounds run: the platform's library, picked in CMake (sha256_openssl.cpp on Linux,
// sha256_bcrypt.cpp on Windows). A savable hasher needs a library that hands out its state:
// OpenSSL's plain context does; BCrypt does not, so there it runs our own rounds
// (sha256_own.cpp, on the fastest of their builds this processor has). The saved form is
// written and read in sha256.cpp alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qlmrdl {

constexpr size_t kSha256Size = 32;

// A running state, kept in a checkpoint and taken up by a later run on any platform: the eight
// words and the byte count (big-endian), then the bytes of the block begun, zero-filled to 64.
constexpr size_t kSha256SavedStateSize = 32 + 8 + 64;
using Sha256SavedState = std::array<uint8_t, kSha256SavedStateSize>;

class Sha256Engine;

class Sha256Hasher {
 public:
  // With `savable`, the running state can be saved and restored (for a job that goes on later).
  explicit Sha256Hasher(bool savable = false);  // "code 505", "code 506"
  // Over the given engine (tests put each engine under the same rules).
  explicit Sha256Hasher(std::unique_ptr<Sha256Engine> engine);
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // The digest of `bytes` in one call, as FinishHex gives it.
  static std::string DigestHex(std::string_view bytes);

  // Hashes the caller's bytes in place; "code 501" after FinishHex, "code 502" on failure.
  void Update(const uint8_t* data, uint64_t count);

  // 64 lowercase hexadecimal characters; only once ("code 503"); "code 504" on failure.
  std::string FinishHex();

  // The state so far, from a savable hasher before FinishHex; none otherwise.
  std::optional<Sha256SavedState> Save() const;
  // Takes up a saved state: false when this hasher is not savable or `saved` is not a state
  // Save could have written.
  bool Restore(std::span<const uint8_t> saved);

 private:
  std::unique_ptr<Sha256Engine> engine_;
  bool finalized_ = false;
};

// Equal after turning ASCII capitals into small letters; nothing else is normalised.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace qlmrdl
