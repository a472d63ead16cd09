// The platform's SHA-256, reduced to raw digest bytes. Sha256Hasher adds the rules (order of
// calls, error texts, hexadecimal form) on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "crypto/sha256_stream.h"

namespace qlmrdl {

constexpr size_t kSha256Size = 32;

class Sha256Engine {
 public:
  virtual ~Sha256Engine() = default;
  // False when the platform refuses; pieces stay below 1 GiB.
  virtual bool Update(const uint8_t* data, size_t count) = 0;
  virtual bool Finish(uint8_t (&digest)[kSha256Size]) = 0;
  // The running state in Sha256Stream's saved form; none from an engine that cannot give it.
  virtual std::optional<Sha256SavedState> Save() const { return std::nullopt; }
  // False when the engine cannot take a state or `saved` is not one.
  virtual bool Restore(std::span<const uint8_t> saved) {
    (void)saved;
    return false;
  }
};

// The backend of this platform: "code 505" when the algorithm cannot be had, "code 506" when
// no hash object can be made.
std::unique_ptr<Sha256Engine> MakeSha256Engine();

// An engine whose state can be saved and restored: OpenSSL's own rounds through its plain
// context on Linux, our Sha256Stream where the platform hides its state (BCrypt).
std::unique_ptr<Sha256Engine> MakeSavableSha256Engine();

// Sha256Stream as an engine.
std::unique_ptr<Sha256Engine> MakeOwnSha256Engine();

}  // namespace qlmrdl
