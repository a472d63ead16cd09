// The platform's SHA-256, reduced to raw digest bytes. Sha256Hasher adds the rules (order of
// calls, error texts, hexadecimal form) on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qlmrdl {

constexpr size_t kSha256Size = 32;

class Sha256Engine {
 public:
  virtual ~Sha256Engine() = default;
  // False when the platform refuses; pieces stay below 1 GiB.
  virtual bool Update(const uint8_t* data, size_t count) = 0;
  virtual bool Finish(uint8_t (&digest)[kSha256Size]) = 0;
};

// The backend of this platform: "code 505" when the algorithm cannot be had, "code 506" when
// no hash object can be made.
std::unique_ptr<Sha256Engine> MakeSha256Engine();

}  // namespace qlmrdl
