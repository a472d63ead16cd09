// Our own SHA-256, whose running state is open to us: the blocks and the padding over the
// fastest build of the rounds (sha256_rounds.h) this processor has.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/sha256_engine.h"
#include "crypto/sha256_rounds.h"

namespace qlmrdl {

namespace sha256 {

namespace {

std::atomic<Rounds> limit{Rounds::ShaExtensions};

void CompressPortable(State& state, const uint8_t* blocks, size_t count) {
  detail::CompressRounds(state, blocks, count);
}

// Only for rounds that are available.
Compressor CompressorFor(Rounds rounds) {
  switch (rounds) {
    case Rounds::ShaExtensions:
      return &CompressShaExtensions;
    case Rounds::Bmi2:
      return &CompressBmi2;
    default:
      return &CompressPortable;
  }
}

}  // namespace

bool Available(Rounds rounds) {
  static const bool bmi2 = HasBmi2(), extensions = HasShaExtensions();
  switch (rounds) {
    case Rounds::Portable:
      return true;
    case Rounds::Bmi2:
      return bmi2;
    case Rounds::ShaExtensions:
      return extensions;
  }
  return false;
}

Rounds ChosenRounds() {
  for (Rounds r : {Rounds::ShaExtensions, Rounds::Bmi2}) {
    if (r <= limit.load(std::memory_order_relaxed) && Available(r))
      return r;
  }
  return Rounds::Portable;
}

void LimitRounds(Rounds fastest) {
  limit = fastest;
}

}  // namespace sha256

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void StoreBe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8)
    p[i] = static_cast<uint8_t>(value);
}

class OwnSha256 final : public Sha256Engine {
 public:
  OwnSha256() : compress_(sha256::CompressorFor(sha256::ChosenRounds())) {
    std::copy(std::begin(kInitial), std::end(kInitial), state_.words);
  }

  bool Update(const uint8_t* data, size_t count) override {
    if (count == 0)
      return true;
    size_t have = static_cast<size_t>(state_.length % 64);
    state_.length += count;
    if (have != 0) {
      const size_t take = std::min(count, 64 - have);
      std::memcpy(state_.pending + have, data, take);
      data += take;
      count -= take;
      have += take;
      if (have < 64)
        return true;
      compress_(state_.words, state_.pending, 1);
    }
    // Whole blocks straight from the caller's bytes.
    compress_(state_.words, data, count / 64);
    std::memcpy(state_.pending, data + count / 64 * 64, count % 64);
    return true;
  }

  bool Finish(uint8_t (&digest)[kSha256Size]) override {
    const uint64_t bits = state_.length * 8;
    uint8_t tail[128] = {};
    const size_t have = static_cast<size_t>(state_.length % 64);
    std::memcpy(tail, state_.pending, have);
    tail[have] = 0x80;
    const size_t blocks = have < 56 ? 1 : 2;
    StoreBe(tail + 64 * blocks - 8, bits, 8);
    compress_(state_.words, tail, blocks);
    for (int i = 0; i < 8; ++i)
      StoreBe(digest + 4 * i, state_.words[i], 4);
    return true;
  }

  std::optional<Sha256Midstate> Save() const override { return state_; }

  bool Restore(const Sha256Midstate& state) override {
    state_ = state;
    return true;
  }

 private:
  Sha256Midstate state_;
  sha256::Compressor compress_;
};

}  // namespace

std::unique_ptr<Sha256Engine> MakeOwnSha256Engine() {
  return std::make_unique<OwnSha256>();
}

}  // namespace qlmrdl
