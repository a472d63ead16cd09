/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files. MakeTestPki
 * has the CA sign itself, then signs the server certificate with the CA's key, so the CA must be
 * complete first. Check turns a failed step into an exception, and the owning pointers free keys
 * and certificates on that path.
 */
#include "support/test_pki.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qlmrdl::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context is what "hash" and "keyid" are worked out from: the first uses the subject's
  // public key, the second the issuer's key identifier. The key must therefore be set before the
  // extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// r and s of the certificate's P-256 signature both take 32 bytes.
bool HasFullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  // The signature is borrowed from the certificate and not freed; the parsed form below is a
  // separate object.
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  Check(parsed != nullptr, "signature");
  // Leading zero bytes are not counted, so a value below 2^248 comes out as 31 bytes or fewer.
  const bool full =
      BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

// A null issuer makes a self-signed CA; otherwise issuer and issuerKey belong together and the
// result is a server certificate.
Cert NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
             long serial) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past leaves room for a client whose clock runs behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // For a self-signed certificate this copies its own subject, so the name has to be filled in
  // before.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid" extension takes its value from this one.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients compare an address in the URL with the IP entry and a host name with the DNS entry.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Wine's crypt32 (8.0) converts an ECDSA signature to its raw form without padding r and s,
  // so a signature whose r or s happens to need fewer than 32 bytes (about 1 in 128) fails to
  // verify there, and the Windows program under test would refuse an honest server at random.
  // ECDSA signs with a fresh random nonce, so signing again gives another signature.
  for (int attempt = 0;; ++attempt) {
    // At about 1 failure in 128, 64 in a row do not happen by chance; the limit only prevents an
    // endless loop.
    Check(attempt < 64, "no full-length signature");
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    if (HasFullLengthSignature(cert.get()))
      return cert;
  }
}

template <typename Write>
void WriteFile(const std::string& path, Write write) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open output");
  const bool ok = write(f);
  // Closed before the check, so that a failed write does not leak the handle.
  std::fclose(f);
  Check(ok, "write PEM");
}

}  // namespace

TestPki MakeTestPki(const std::string& folder) {
  Key caKey = NewKey();
  Cert ca = NewCert(caKey.get(), "QLMR test CA", nullptr, nullptr, 1);
  Key serverKey = NewKey();
  Cert server = NewCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);

  TestPki pki{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  WriteFile(pki.caFile, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  WriteFile(pki.certFile, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; });
  WriteFile(pki.keyFile, [&](FILE* f) {
    // No cipher and no password: the key is written unencrypted, so it can be loaded without a
    // prompt.
    return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return pki;
}

void MakeSigningKey(const std::string& privateFile, const std::string& publicFile) {
  const Key key = NewKey();
  WriteFile(privateFile, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  WriteFile(publicFile, [&](FILE* f) { return PEM_write_PUBKEY(f, key.get()) == 1; });
}

}  // namespace qlmrdl::testing
