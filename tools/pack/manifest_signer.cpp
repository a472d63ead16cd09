/*
 * Loads a private key once and signs manifest text with it through OpenSSL's EVP functions. The
 * constructor throws unless the key is of the required kind, so Sign uses it without testing it
 * again. The signature comes back as raw bytes held in a string, not as text.
 */
#include "manifest_signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <vector>

namespace qlmrdl::pack {

// The key is freed also when the constructor throws, because key_ is already built by then;
// EVP_PKEY_free accepts null.
struct ManifestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

ManifestSigner::ManifestSigner(const std::filesystem::path& keyFile)
    : key_(std::make_unique<Key>()) {
  BIO* bio = BIO_new_file(keyFile.string().c_str(), "rb");
  if (bio == nullptr)
    throw std::runtime_error("cannot read the signing key " + keyFile.string());
  // An empty passphrase callback: an encrypted key fails here rather than prompting.
  key_->pkey = PEM_read_bio_PrivateKey(
      bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  BIO_free(bio);
  char group[64] = "";
  size_t groupLength = 0;
  if (key_->pkey == nullptr || !EVP_PKEY_is_a(key_->pkey, "EC") ||
      EVP_PKEY_get_group_name(key_->pkey, group, sizeof group, &groupLength) != 1 ||
      std::string(group) != "prime256v1") {
    throw std::runtime_error("the signing key " + keyFile.string() +
                             " is not an unencrypted P-256 private key in PEM form");
  }
}

ManifestSigner::~ManifestSigner() = default;

std::string ManifestSigner::Sign(std::string_view manifest) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t size = 0;
  std::vector<unsigned char> signature;
  bool ok =
      context != nullptr &&
      EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(context, nullptr, &size,
                     reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
  if (ok) {
    // The call without a buffer gave the largest possible size. The call that signs sets size to
    // the real one, which can be shorter in DER, so the result is cut to size and not to the
    // vector's length.
    signature.resize(size);
    ok = EVP_DigestSign(context, signature.data(), &size,
                        reinterpret_cast<const unsigned char*>(manifest.data()),
                        manifest.size()) == 1;
  }
  EVP_MD_CTX_free(context);
  if (!ok)
    throw std::runtime_error("signing the manifest failed");
  return std::string(reinterpret_cast<const char*>(signature.data()), size);
}

}  // namespace qlmrdl::pack
