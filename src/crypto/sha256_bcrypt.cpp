// Sha256Engine over BCrypt: the provider and one hash object, both owned.
#include <windows.h>

#include <bcrypt.h>

#include "core/errors.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {

namespace {

class BcryptSha256 final : public Sha256Engine {
 public:
  BcryptSha256() {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&provider_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      provider_ = nullptr;
      ThrowError(ErrorCode::kHashProviderFailed);
    }
    // The provider allocates the hash object itself.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      hash_ = nullptr;
      BCryptCloseAlgorithmProvider(provider_, 0);
      provider_ = nullptr;
      ThrowError(ErrorCode::kHashObjectFailed);
    }
  }
  ~BcryptSha256() override {
    if (hash_ != nullptr)
      BCryptDestroyHash(hash_);
    if (provider_ != nullptr)
      BCryptCloseAlgorithmProvider(provider_, 0);
  }

  bool Update(const uint8_t* data, size_t count) override {
    // BCrypt takes a non-const pointer but only reads the bytes.
    return BCRYPT_SUCCESS(
        BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(count), 0));
  }

  bool Finish(uint8_t (&digest)[kSha256Size]) override {
    return BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, kSha256Size, 0));
  }

 private:
  BCRYPT_ALG_HANDLE provider_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256Engine> MakeSha256Engine() {
  return std::make_unique<BcryptSha256>();
}

// BCrypt can duplicate a hash object but never hands out its state.
std::unique_ptr<Sha256Engine> MakeSavableSha256Engine() {
  return MakeOwnSha256Engine();
}

}  // namespace qlmrdl
