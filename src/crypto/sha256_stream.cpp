/*
 * Cuts input into 64-byte blocks for the compressor and keeps the remainder in pending_. No fill
 * count is stored: Update, Finish and Save each derive it as length_ % 64. Finish pads a copy of
 * the remainder and folds it into state_, which leaves no running state to go on from.
 */
#include "crypto/sha256_stream.h"

#include <algorithm>
#include <cstring>

namespace qlmrdl {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void StoreBe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8)
    p[i] = static_cast<uint8_t>(value);
}

uint64_t LoadBe(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | p[i];
  return value;
}

}  // namespace

Sha256Stream::Sha256Stream() : pending_{}, compress_(sha256::BestCompressor()) {
  std::copy(std::begin(kInitial), std::end(kInitial), state_);
}

void Sha256Stream::Update(const uint8_t* data, size_t count) {
  // An empty piece may come with a null pointer, which memcpy must not be given.
  if (count == 0)
    return;
  // Taken before length_ grows. With 60 bytes pending and 100 new ones, 4 complete the block, 64
  // are compressed in place and 32 stay pending.
  size_t have = static_cast<size_t>(length_ % 64);
  length_ += count;
  if (have != 0) {
    const size_t take = std::min(count, 64 - have);
    std::memcpy(pending_ + have, data, take);
    data += take;
    count -= take;
    have += take;
    if (have < 64)
      return;
    compress_(state_, pending_, 1);
  }
  // Whole blocks straight from the caller's bytes.
  compress_(state_, data, count / 64);
  std::memcpy(pending_, data + count / 64 * 64, count % 64);
}

void Sha256Stream::Finish(uint8_t (&digest)[32]) {
  const uint64_t bits = length_ * 8;
  uint8_t tail[128] = {};
  const size_t have = static_cast<size_t>(length_ % 64);
  std::memcpy(tail, pending_, have);
  tail[have] = 0x80;
  // The 0x80 byte and the 8-byte bit count must follow the remainder: 55 + 1 + 8 = 64 fits one
  // block, 56 needs a second.
  const size_t blocks = have < 56 ? 1 : 2;
  StoreBe(tail + 64 * blocks - 8, bits, 8);
  compress_(state_, tail, blocks);
  for (int i = 0; i < 8; ++i)
    StoreBe(digest + 4 * i, state_[i], 4);
}

Sha256SavedState Sha256Stream::Save() const {
  // Zeroed first, because Restore refuses nonzero bytes after the block begun.
  Sha256SavedState saved{};
  for (int i = 0; i < 8; ++i)
    StoreBe(saved.data() + 4 * i, state_[i], 4);
  StoreBe(saved.data() + 32, length_, 8);
  std::memcpy(saved.data() + 40, pending_, static_cast<size_t>(length_ % 64));
  return saved;
}

std::optional<Sha256Stream> Sha256Stream::Restore(std::span<const uint8_t> saved) {
  if (saved.size() != kSha256SavedStateSize)
    return std::nullopt;
  // The constructor chooses the compressor for this processor; the saved form holds none.
  Sha256Stream stream;
  stream.length_ = LoadBe(saved.data() + 32, 8);
  // Beyond 2^61 bytes the bit count overflows; and only one spelling of each state.
  const size_t have = static_cast<size_t>(stream.length_ % 64);
  if (stream.length_ >= (uint64_t{1} << 61) ||
      !std::all_of(saved.begin() + 40 + have, saved.end(), [](uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  for (int i = 0; i < 8; ++i)
    stream.state_[i] = static_cast<uint32_t>(LoadBe(saved.data() + 4 * i, 4));
  std::memcpy(stream.pending_, saved.data() + 40, have);
  return stream;
}

}  // namespace qlmrdl
