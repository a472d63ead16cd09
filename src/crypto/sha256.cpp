#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/errors.h"

namespace qlmrdl {

// The fetched algorithm stands for the platform's provider, the digest context for its hash
// object. OpenSSL picks the processor's SHA instructions where there are any.
struct Sha256Hasher::Impl {
  EVP_MD* algorithm = nullptr;
  EVP_MD_CTX* context = nullptr;

  ~Impl() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
  }
};

Sha256Hasher::Sha256Hasher() : impl_(new Impl) {
  impl_->algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (impl_->algorithm == nullptr) {
    delete impl_;
    ThrowError("code 505");
  }
  impl_->context = EVP_MD_CTX_new();
  if (impl_->context == nullptr ||
      EVP_DigestInit_ex2(impl_->context, impl_->algorithm, nullptr) != 1) {
    delete impl_;
    ThrowError("code 506");
  }
}

Sha256Hasher::~Sha256Hasher() {
  delete impl_;
}

void Sha256Hasher::Update(const uint8_t* data, uint64_t count) {
  if (finalized_)
    ThrowError("code 501");
  // Pieces of at most 1 GiB keep every count inside a 32-bit size_t.
  constexpr uint64_t kPiece = uint64_t{1} << 30;
  while (count > 0) {
    const uint64_t piece = std::min(count, kPiece);
    if (EVP_DigestUpdate(impl_->context, data, static_cast<size_t>(piece)) != 1) {
      ThrowError("code 502");
    }
    data += piece;
    count -= piece;
  }
}

std::string Sha256Hasher::FinishHex() {
  if (finalized_)
    ThrowError("code 503");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->context, digest, &length) != 1 || length != 32) {
    ThrowError("code 504");
  }
  finalized_ = true;
  static const char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

bool SameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qlmrdl
