// Sha256Engine over OpenSSL, which picks the processor's SHA instructions where there are any.
// The plain SHA256_CTX interface is deprecated in OpenSSL 3 but is the only one whose state is
// open to us; it runs the same assembly as the EVP interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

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
      ThrowError(ErrorCode::kHashProviderFailed);
    context_ = EVP_MD_CTX_new();
    if (context_ == nullptr || EVP_DigestInit_ex2(context_, algorithm_, nullptr) != 1) {
      Release();
      ThrowError(ErrorCode::kHashObjectFailed);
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

// The context's state as the hasher saves it: the eight words, the bit count (Nh:Nl) and the
// bytes of the block begun, which OpenSSL keeps in order in `data`.
class OpensslSavableSha256 final : public Sha256Engine {
 public:
  OpensslSavableSha256() {
    if (SHA256_Init(&context_) != 1)
      ThrowError(ErrorCode::kHashObjectFailed);
  }

  bool Update(const uint8_t* data, size_t count) override {
    return SHA256_Update(&context_, data, count) == 1;
  }
  bool Finish(uint8_t (&digest)[kSha256Size]) override {
    return SHA256_Final(digest, &context_) == 1;
  }

  std::optional<Sha256Midstate> Save() const override {
    Sha256Midstate state;
    std::copy(std::begin(context_.h), std::end(context_.h), state.words);
    state.length = ((uint64_t{context_.Nh} << 32) | context_.Nl) / 8;
    std::memcpy(state.pending, context_.data, context_.num);
    return state;
  }

  bool Restore(const Sha256Midstate& state) override {
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1)
      return false;
    std::copy(std::begin(state.words), std::end(state.words), context.h);
    const uint64_t bits = state.length * 8;
    context.Nl = static_cast<SHA_LONG>(bits & 0xffffffffu);
    context.Nh = static_cast<SHA_LONG>(bits >> 32);
    context.num = static_cast<unsigned int>(state.length % 64);
    std::memcpy(context.data, state.pending, context.num);
    context_ = context;
    return true;
  }

 private:
  SHA256_CTX context_;
};

}  // namespace

std::unique_ptr<Sha256Engine> MakeSha256Engine() {
  return std::make_unique<OpensslSha256>();
}

std::unique_ptr<Sha256Engine> MakeSavableSha256Engine() {
  return std::make_unique<OpensslSavableSha256>();
}

}  // namespace qlmrdl
