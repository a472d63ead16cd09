// Incremental SHA-256 with lowercase hexadecimal output, and the digest comparison rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qlmrdl {

class Sha256Engine;

class Sha256Hasher {
 public:
  Sha256Hasher();  // "code 505", "code 506"
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // Hashes the caller's bytes in place; "code 501" after FinishHex, "code 502" on failure.
  void Update(const uint8_t* data, uint64_t count);

  // 64 lowercase hexadecimal characters; only once ("code 503"); "code 504" on failure.
  std::string FinishHex();

 private:
  std::unique_ptr<Sha256Engine> engine_;
  bool finalized_ = false;
};

// Equal after turning ASCII capitals into small letters; nothing else is normalised.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace qlmrdl
