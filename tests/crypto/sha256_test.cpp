#include "crypto/sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qlmrdl {
namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::string Hash(const std::string& message, size_t piece) {
  Sha256Hasher hasher;
  const auto* data = reinterpret_cast<const uint8_t*>(message.data());
  for (size_t at = 0; at < message.size(); at += piece) {
    hasher.Update(data + at, std::min(piece, message.size() - at));
  }
  return hasher.FinishHex();
}

TEST(Sha256, MatchesTheStandardVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(Hash(v.message, v.message.size() + 1), v.digest);
    EXPECT_EQ(Sha256Hasher::DigestHex(v.message), v.digest);
    if (v.message.size() > 1000)
      continue;  // the million a's once is enough
    for (size_t piece = 1; piece <= 200; ++piece) {
      ASSERT_EQ(Hash(v.message, piece), v.digest) << "piece " << piece;
    }
  }
}

TEST(Sha256, StateRules) {
  Sha256Hasher hasher;
  EXPECT_EQ(hasher.FinishHex(), kVectors[0].digest);
  try {
    hasher.Update(nullptr, 0);  // the state check comes before the count
    ADD_FAILURE();
  } catch (const DlException& e) {
    EXPECT_STREQ(e.what(), "code 501");
  }
  try {
    hasher.FinishHex();
    ADD_FAILURE();
  } catch (const DlException& e) {
    EXPECT_STREQ(e.what(), "code 503");
  }
}

TEST(SameDigest, FoldsAsciiCapitalsOnly) {
  const std::string d = kVectors[1].digest;
  std::string upper = d;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  EXPECT_TRUE(SameDigest(d, upper));
  EXPECT_TRUE(SameDigest(d, d));
  EXPECT_FALSE(SameDigest(d, d.substr(0, 63)));
  EXPECT_FALSE(SameDigest(d, d + "0"));
  std::string spaced = d;
  spaced[0] = ' ';
  EXPECT_FALSE(SameDigest(d, spaced));
  EXPECT_FALSE(SameDigest("[", "{"));  // 0x5B is not a capital and stays as it is
}

}  // namespace
}  // namespace qlmrdl
