#include "crypto/sha256.h"

#include <algorithm>

#include "core/errors.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {

Sha256Hasher::Sha256Hasher(bool savable)
    : engine_(savable ? MakeSavableSha256Engine() : MakeSha256Engine()) {}

Sha256Hasher::~Sha256Hasher() = default;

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
  return engine_->Save();
}

bool Sha256Hasher::Restore(std::span<const uint8_t> saved) {
  return !finalized_ && engine_->Restore(saved);
}

bool SameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qlmrdl
