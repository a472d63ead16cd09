// Sha256Engine over OpenSSL, which picks the processor's SHA instructions where there are any.
#include <openssl/evp.h>

#include <algorithm>

#include "core/errors.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {

namespace {

// The fetched algorithm stands for the platform's provider, the digest context for its hash
// object.
class OpensslSha256 final : public Sha256Engine {
 public:
  OpensslSha256() {
    algorithm_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (algorithm_ == nullptr)
      ThrowError("code 505");
    context_ = EVP_MD_CTX_new();
    if (context_ == nullptr || EVP_DigestInit_ex2(context_, algorithm_, nullptr) != 1) {
      Release();
      ThrowError("code 506");
    }
  }
  ~OpensslSha256() override { Release(); }

  bool Update(const uint8_t* data, size_t count) override {
    return EVP_DigestUpdate(context_, data, count) == 1;
  }

  bool Finish(uint8_t (&digest)[kSha256Size]) override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, out, &length) != 1 || length != kSha256Size)
      return false;
    std::copy(out, out + kSha256Size, digest);
    return true;
  }

 private:
  void Release() {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(algorithm_);
    context_ = nullptr;
    algorithm_ = nullptr;
  }

  EVP_MD* algorithm_ = nullptr;
  EVP_MD_CTX* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256Engine> MakeSha256Engine() {
  return std::make_unique<OpensslSha256>();
}

}  // namespace qlmrdl
