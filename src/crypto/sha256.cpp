#include "crypto/sha256.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {

namespace {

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

Sha256SavedState WriteSaved(const Sha256Midstate& state) {
  Sha256SavedState saved{};
  for (int i = 0; i < 8; ++i)
    StoreBe(saved.data() + 4 * i, state.words[i], 4);
  StoreBe(saved.data() + 32, state.length, 8);
  std::copy_n(state.pending, state.length % 64, saved.data() + 40);
  return saved;
}

std::optional<Sha256Midstate> ReadSaved(std::span<const uint8_t> saved) {
  if (saved.size() != kSha256SavedStateSize)
    return std::nullopt;
  Sha256Midstate state;
  state.length = LoadBe(saved.data() + 32, 8);
  // Beyond 2^61 bytes the bit count overflows; and only one spelling of each state.
  const size_t have = static_cast<size_t>(state.length % 64);
  if (state.length >= (uint64_t{1} << 61) ||
      !std::all_of(saved.begin() + 40 + have, saved.end(), [](uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  for (int i = 0; i < 8; ++i)
    state.words[i] = static_cast<uint32_t>(LoadBe(saved.data() + 4 * i, 4));
  std::copy_n(saved.data() + 40, have, state.pending);
  return state;
}

}  // namespace

Sha256Hasher::Sha256Hasher(bool savable)
    : engine_(savable ? MakeSavableSha256Engine() : MakeSha256Engine()) {}

Sha256Hasher::Sha256Hasher(std::unique_ptr<Sha256Engine> engine) : engine_(std::move(engine)) {}

Sha256Hasher::~Sha256Hasher() = default;

std::string Sha256Hasher::DigestHex(std::string_view bytes) {
  Sha256Hasher hasher;
  hasher.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return hasher.FinishHex();
}

void Sha256Hasher::Update(const uint8_t* data, uint64_t count) {
  if (finalized_)
    ThrowError(ErrorCode::kHashAfterDigest);
  // Pieces of at most 1 GiB keep every count inside a 32-bit size_t.
  constexpr uint64_t kPiece = uint64_t{1} << 30;
  while (count > 0) {
    const uint64_t piece = std::min(count, kPiece);
    if (!engine_->Update(data, static_cast<size_t>(piece)))
      ThrowError(ErrorCode::kHashUpdateFailed);
    data += piece;
    count -= piece;
  }
}

std::string Sha256Hasher::FinishHex() {
  if (finalized_)
    ThrowError(ErrorCode::kDigestTwice);
  uint8_t digest[kSha256Size];
  if (!engine_->Finish(digest))
    ThrowError(ErrorCode::kHashFinishFailed);
  finalized_ = true;
  static const char kHex[] = "0123456789abcdef";
  std::string text(2 * kSha256Size, '0');
  for (size_t i = 0; i < kSha256Size; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

std::optional<Sha256SavedState> Sha256Hasher::Save() const {
  if (finalized_)
    return std::nullopt;
  const std::optional<Sha256Midstate> state = engine_->Save();
  if (!state)
    return std::nullopt;
  return WriteSaved(*state);
}

bool Sha256Hasher::Restore(std::span<const uint8_t> saved) {
  if (finalized_)
    return false;
  const std::optional<Sha256Midstate> state = ReadSaved(saved);
  return state && engine_->Restore(*state);
}

bool SameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Plain ASCII arithmetic, independent of the locale: 'F' (70) + 32 is 'f' (102).
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qlmrdl
