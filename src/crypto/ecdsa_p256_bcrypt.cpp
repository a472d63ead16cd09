// ECDSA P-256 verification through BCrypt: the key imported as a public blob, the message
// hashed with the platform's SHA-256.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <exception>
#include <memory>

#include "crypto/ecdsa_p256.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {

namespace {

class Provider {
 public:
  Provider() {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
      handle_ = nullptr;
    }
  }
  ~Provider() {
    if (handle_ != nullptr)
      BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class PublicKey {
 public:
  PublicKey(const Provider& provider, const EcdsaP256PublicKey& key) {
    struct {
      BCRYPT_ECCKEY_BLOB header;
      uint8_t point[64];
    } blob{{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {}};
    std::memcpy(blob.point, key.point.data(), 64);
    if (provider.get() == nullptr || !BCRYPT_SUCCESS(BCryptImportKeyPair(
                                         provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle_,
                                         reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0))) {
      handle_ = nullptr;
    }
  }
  ~PublicKey() {
    if (handle_ != nullptr)
      BCryptDestroyKey(handle_);
  }
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

bool VerifyEcdsaP256(const EcdsaP256PublicKey& key, std::string_view message,
                     const EcdsaP256Signature& signature) {
  uint8_t digest[kSha256Size];
  try {
    const std::unique_ptr<Sha256Engine> hash = MakeSha256Engine();
    // The engine takes pieces below 1 GiB; a manifest is at most 16 MiB.
    if (message.size() >= (1u << 30) ||
        !hash->Update(reinterpret_cast<const uint8_t*>(message.data()), message.size()) ||
        !hash->Finish(digest)) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  const Provider provider;
  const PublicKey publicKey(provider, key);
  if (publicKey.get() == nullptr)
    return false;
  // BCrypt takes the digest and the signature (r then s, 32 bytes each) by non-const pointers
  // but only reads them.
  return BCRYPT_SUCCESS(BCryptVerifySignature(publicKey.get(), nullptr, digest, sizeof digest,
                                              const_cast<PUCHAR>(signature.data()),
                                              static_cast<ULONG>(signature.size()), 0));
}

}  // namespace qlmrdl
