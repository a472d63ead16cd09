// Where the signature is fetched from, and which signatures a build with keys accepts.
#include "manifest/manifest_signature.h"

#include <gtest/gtest.h>

#include "crypto/ecdsa_vectors.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

using namespace testing;

TEST(ManifestSignatureTest, SignatureUrlPutsSigAfterThePath) {
  // The suffix goes before the first question mark, so the slash inside the query "v=2/x" is not
  // taken for part of the path. A fragment is dropped first: in "?a#b?c" the second question mark
  // belongs to it.
  EXPECT_EQ(SignatureUrl(u"https://h/installer/eu/manifest_eu.json"),
            u"https://h/installer/eu/manifest_eu.json.sig");
  EXPECT_EQ(SignatureUrl(u"https://h/m.json?v=2/x"), u"https://h/m.json.sig?v=2/x");
  EXPECT_EQ(SignatureUrl(u"https://h/m.json#top"), u"https://h/m.json.sig");
  EXPECT_EQ(SignatureUrl(u"https://h/m.json?a#b?c"), u"https://h/m.json.sig?a");
}

TEST(ManifestSignatureTest, OnlyATrustedKeysSignatureOfTheseBytesPasses) {
  const std::vector<EcdsaP256PublicKey> both = {*ParsePublicKey(kKeyA), *ParsePublicKey(kKeyB)};
  // Holds key B alone, so the signature made with key A is valid for the message yet must fail.
  const std::vector<EcdsaP256PublicKey> onlyB = {both[1]};
  EXPECT_EQ(ErrorOf([&] { CheckManifestSignature(kMessage1, kSigA1, both); }), "");
  EXPECT_EQ(ErrorOf([&] { CheckManifestSignature(kMessage1, kSigB1, both); }), "");  // second key

  // Replacing the last byte keeps the length, so the refusal has to come from the content.
  std::string changed = kMessage1;
  changed.back() = ' ';
  struct Case {
    const char* what;
    std::string manifest, signature;
    std::vector<EcdsaP256PublicKey> keys;
  } refused[] = {
      {"one byte of the manifest changed", changed, kSigA1, both},
      {"a signature of another manifest", kMessage1, kSigA2, both},
      {"an untrusted key", kMessage1, kSigA1, onlyB},
      {"empty", kMessage1, "", both},
      {"truncated", kMessage1, kSigA1.substr(0, 40), both},
      {"not DER", kMessage1, std::string(64, 'x'), both},
  };
  // Unreadable and non-matching signatures share code 113; a caller cannot tell them apart by the
  // code.
  for (const Case& c : refused) {
    EXPECT_EQ(ErrorOf([&] { CheckManifestSignature(c.manifest, c.signature, c.keys); }), "code 113")
        << c.what;
  }
}

}  // namespace
}  // namespace qlmrdl
