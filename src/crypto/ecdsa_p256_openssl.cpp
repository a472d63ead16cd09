// ECDSA P-256 verification through OpenSSL's EVP interface.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "crypto/ecdsa_p256.h"

namespace qlmrdl {

namespace {

// Carries the OpenSSL free function in the type, so each handle is released by its matching call
// on every return path.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
// OPENSSL_free is a macro and cannot be a template argument, so it needs a deleter of its own.
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// Null for a point that is not on the curve.
Key ImportKey(const EcdsaP256PublicKey& key) {
  uint8_t point[65] = {0x04};  // uncompressed
  std::memcpy(point + 1, key.point.data(), 64);
  char group[] = "prime256v1";
  // The parameters point at `group` and `point` rather than copying them, so both must live until
  // EVP_PKEY_fromdata returns. A size of 0 lets OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
      OSSL_PARAM_construct_end()};
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return Key(pkey);
}

// OpenSSL verifies the DER form.
std::unique_ptr<unsigned char, OpenSslFree> EncodeDer(const EcdsaP256Signature& signature,
                                                      int& size) {
  const Signature sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success ECDSA_SIG_set0 takes ownership of `r` and `s`, and `sig` frees them. On failure
  // they still belong to this function; BN_free accepts null, so one failed allocation needs no
  // separate case.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return nullptr;
  }
  unsigned char* der = nullptr;
  // Given a null `der`, OpenSSL allocates the output, which the returned pointer then owns. The
  // size varies: an integer whose top bit is set gets a leading zero byte, so 32 bytes become 33.
  size = i2d_ECDSA_SIG(sig.get(), &der);
  return std::unique_ptr<unsigned char, OpenSslFree>(size > 0 ? der : nullptr);
}

}  // namespace

bool VerifyEcdsaP256(const EcdsaP256PublicKey& key, std::string_view message,
                     const EcdsaP256Signature& signature) {
  const Key pkey = ImportKey(key);
  int derSize = 0;
  const auto der = EncodeDer(signature, derSize);
  const DigestContext context(EVP_MD_CTX_new());
  // The null checks come first because the calls after them use these handles. Comparing with 1
  // matters: a mismatch gives 0, but other errors may give a negative value, which would count as
  // true.
  return pkey && der && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(context.get(), der.get(), static_cast<size_t>(derSize),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace qlmrdl
