// What a Sha256Hasher runs on: the platform's SHA-256 or our own rounds, reduced to raw digest
// bytes and, where the engine can give it, the running state. The hasher adds the rules (order
// of calls, error texts, hexadecimal and saved forms) on top. Private to crypto/ (and its tests
// and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "crypto/sha256.h"

namespace qlmrdl {

// A running state between two calls, as the saved form holds it.
struct Sha256Midstate {
  uint32_t words[8] = {};
  uint64_t length = 0;       // bytes so far
  uint8_t pending[64] = {};  // the first length % 64 are the block begun; the rest mean nothing
};

class Sha256Engine {
 public:
  virtual ~Sha256Engine() = default;
  // False when the platform refuses; pieces stay below 1 GiB.
  virtual bool Update(const uint8_t* data, size_t count) = 0;
  virtual bool Finish(uint8_t (&digest)[kSha256Size]) = 0;
  // None from an engine that cannot give its state.
  virtual std::optional<Sha256Midstate> Save() const { return std::nullopt; }
  // Replaces the state; false when the engine cannot take one. `state` was checked already.
  virtual bool Restore(const Sha256Midstate& state) {
    (void)state;
    return false;
  }
};

// The backend of this platform: "code 505" when the algorithm cannot be had, "code 506" when
// no hash object can be made.
std::unique_ptr<Sha256Engine> MakeSha256Engine();

// An engine whose state can be saved and restored: OpenSSL's own rounds through its plain
// context on Linux, our own where the platform hides its state (BCrypt).
std::unique_ptr<Sha256Engine> MakeSavableSha256Engine();

// Our own rounds, on every platform.
std::unique_ptr<Sha256Engine> MakeOwnSha256Engine();

namespace sha256 {

// The builds of our own rounds: portable C++, the same compiled for BMI2, and the x86 SHA
// extensions.
enum class Rounds { Portable, Bmi2, ShaExtensions };  // slowest first

// Whether this processor (and build) can run them; Portable always can.
bool Available(Rounds rounds);
// The rounds an engine made now runs: the fastest available, but none faster than the limit
// (tests and benchmarks compare them on one machine; engines made before a change keep theirs).
Rounds ChosenRounds();
void LimitRounds(Rounds fastest);

}  // namespace sha256
}  // namespace qlmrdl
