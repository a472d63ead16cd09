// Keys and signatures in their usual encodings, and the platform's verifier against signatures
// that OpenSSL made.
#include "crypto/ecdsa_p256.h"

#include <gtest/gtest.h>

#include "crypto/ecdsa_vectors.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

using namespace testing;

EcdsaP256PublicKey Key(const std::string& pem) {
  const auto key = ParsePublicKey(pem);
  EXPECT_TRUE(key.has_value());
  return key.value_or(EcdsaP256PublicKey{});
}

EcdsaP256Signature Sig(const std::string& der) {
  const auto signature = ParseDerSignature(der);
  EXPECT_TRUE(signature.has_value());
  return signature.value_or(EcdsaP256Signature{});
}

TEST(EcdsaP256Test, VerifiesOpenSslSignaturesAndNothingElse) {
  const EcdsaP256PublicKey a = Key(kKeyA), b = Key(kKeyB);
  EXPECT_TRUE(VerifyEcdsaP256(a, kMessage1, Sig(kSigA1)));
  EXPECT_TRUE(VerifyEcdsaP256(b, kMessage1, Sig(kSigB1)));
  EXPECT_TRUE(VerifyEcdsaP256(a, kMessage2, Sig(kSigA2)));
  EXPECT_TRUE(VerifyEcdsaP256(a, kMessage3, Sig(kSigA3)));

  EXPECT_FALSE(VerifyEcdsaP256(b, kMessage1, Sig(kSigA1)));  // another key
  EXPECT_FALSE(VerifyEcdsaP256(a, kMessage2, Sig(kSigA1)));  // another message
  std::string changed = kMessage1;
  changed[5] ^= 1;
  EXPECT_FALSE(VerifyEcdsaP256(a, changed, Sig(kSigA1)));
  EcdsaP256Signature swapped = Sig(kSigA1);
  std::rotate(swapped.begin(), swapped.begin() + 32, swapped.end());  // s, r
  EXPECT_FALSE(VerifyEcdsaP256(a, kMessage1, swapped));
  EXPECT_FALSE(VerifyEcdsaP256(a, kMessage1, EcdsaP256Signature{}));  // r = s = 0
  EcdsaP256PublicKey offCurve = a;
  offCurve.point[63] ^= 1;
  EXPECT_FALSE(VerifyEcdsaP256(offCurve, kMessage1, Sig(kSigA1)));
}

TEST(EcdsaP256Test, DerSignaturesInTheirCanonicalFormOnly) {
  const EcdsaP256Signature a3 = Sig(kSigA3);
  EXPECT_EQ(a3[0], 0);  // the 31-byte r, padded in front
  EXPECT_EQ(a3[1], 0x4f);
  EXPECT_EQ(Sig(kSigA2)[32], 0xb6);  // the sign byte of s dropped

  auto edit = [](std::string der, size_t at, char value) {
    der[at] = value;
    return der;
  };
  const std::string refused[] = {
      "",
      kSigA1.substr(0, 69),                               // cut short
      kSigA1 + '\0',                                      // a byte after it
      edit(kSigA1, 0, 0x31),                              // a SET
      edit(kSigA1, 1, 0x45),                              // a length beyond the end
      edit(kSigA1, 2, 0x03),                              // r not an INTEGER
      edit(kSigA1, 4, static_cast<char>(0x80)),           // r negative
      std::string("\x30\x81\x44", 3) + kSigA1.substr(2),  // the length in long form
      // r with a sign byte it does not need, and s empty
      std::string("\x30\x07\x02\x02\x00\x01\x02\x01\x01", 9),
      std::string("\x30\x05\x02\x01\x01\x02\x00", 7),
      std::string("\x30\x06\x02\x01\x00\x02\x01\x01", 8),  // r zero
      // r of 33 bytes whose first is not a sign byte
      "\x30\x26\x02\x21" + std::string(33, '\x01') + std::string("\x02\x01\x01", 3),
      std::string(1 << 20, '\x30'),
  };
  for (const std::string& der : refused)
    EXPECT_FALSE(ParseDerSignature(der).has_value()) << ::testing::PrintToString(der);
}

TEST(EcdsaP256Test, PublicKeysAsOpenSslWritesThem) {
  const EcdsaP256PublicKey a = Key(kKeyA);
  EXPECT_EQ(a.point[0], 0xab);  // X starts right after the 04 of the uncompressed point
  std::string base64 = kKeyA.substr(kKeyA.find('\n') + 1);
  base64 = base64.substr(0, base64.find("-----"));
  std::string crlf;
  for (char c : kKeyA)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Key(base64).point, a.point);
  EXPECT_EQ(Key(crlf).point, a.point);

  const std::string refused[] = {
      kKeyP384,
      kKeyACompressed,
      "junk " + kKeyA,
      kKeyA + "junk",
      "-----BEGIN PRIVATE KEY-----\n" + base64 + "-----END PRIVATE KEY-----\n",
      base64.substr(0, base64.size() - 4),
      // The last digit's unused bits set: one key, one spelling.
      base64.substr(0, base64.find("==") - 1) + "h==",
      "",
  };
  for (const std::string& text : refused)
    EXPECT_FALSE(ParsePublicKey(text).has_value()) << text;

  EXPECT_EQ(ParsePublicKeys(" ").size(), 0u);
  const auto both = ParsePublicKeys(base64 + ";\n" + kKeyB);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].point, Key(kKeyB).point);
  EXPECT_EQ(ErrorOf([&] { ParsePublicKeys(base64 + ";" + kKeyP384); }), "code 113");
}

}  // namespace
}  // namespace qlmrdl
