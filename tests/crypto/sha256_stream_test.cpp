// Our own SHA-256 on each build of its rounds this processor can run: the standard vectors,
// the platform library's digests, and states saved anywhere that go on to the same digest.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "crypto/sha256_engine.h"

namespace qlmrdl {
namespace {

using sha256::Rounds;

class Sha256StreamTest : public ::testing::TestWithParam<Rounds> {
 protected:
  void SetUp() override {
    if (!sha256::Available(GetParam()))
      GTEST_SKIP() << "this processor cannot run these rounds";
    sha256::LimitRounds(GetParam());
    ASSERT_EQ(sha256::ChosenRounds(), GetParam());
  }
  void TearDown() override { sha256::LimitRounds(Rounds::ShaExtensions); }
};

std::string RoundsName(const ::testing::TestParamInfo<Rounds>& info) {
  switch (info.param) {
    case Rounds::Portable:
      return "Portable";
    case Rounds::Bmi2:
      return "Bmi2";
    default:
      return "Extensions";
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256StreamTest,
                         ::testing::Values(Rounds::Portable, Rounds::Bmi2, Rounds::ShaExtensions),
                         RoundsName);

std::string Hex(const uint8_t (&digest)[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string Ours(const std::string& message, size_t piece) {
  Sha256Hasher hasher(MakeOwnSha256Engine());
  for (size_t at = 0; at < message.size(); at += piece)
    hasher.Update(Bytes(message) + at, std::min(piece, message.size() - at));
  return hasher.FinishHex();
}

std::string Library(const std::string& message) {
  const auto engine = MakeSha256Engine();
  uint8_t digest[kSha256Size];
  EXPECT_TRUE(engine->Update(Bytes(message), message.size()));
  EXPECT_TRUE(engine->Finish(digest));
  return Hex(digest);
}

TEST_P(Sha256StreamTest, StandardVectors) {
  // FIPS 180-4 examples.
  EXPECT_EQ(Ours("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Ours("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Ours("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 5),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Ours(std::string(1000000, 'a'), 1000000),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Against the platform's own SHA-256 (OpenSSL, BCrypt): every length up to 200 (the block and
// padding edges) and random ones, fed in random pieces.
TEST_P(Sha256StreamTest, SameDigestsAsThePlatformsLibrary) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    const size_t size = round < 200 ? static_cast<size_t>(round) : random() % 100000;
    std::string message(size, '\0');
    for (char& c : message)
      c = static_cast<char>(random());
    ASSERT_EQ(Ours(message, 1 + random() % 300), Library(message)) << size;
  }
}

// A state saved anywhere goes on to the same digest; a damaged one is refused.
TEST_P(Sha256StreamTest, SavedStatesGoOnWhereTheyStopped) {
  const std::string message(500, 'q');
  const std::string expected = Library(message);
  for (size_t cut = 0; cut <= message.size(); cut += 7) {
    Sha256Hasher first(MakeOwnSha256Engine());
    first.Update(Bytes(message), cut);
    const std::optional<Sha256SavedState> saved = first.Save();
    ASSERT_TRUE(saved.has_value()) << cut;
    Sha256Hasher second(MakeOwnSha256Engine());
    ASSERT_TRUE(second.Restore(*saved)) << cut;
    second.Update(Bytes(message) + cut, message.size() - cut);
    ASSERT_EQ(second.FinishHex(), expected) << cut;
  }

  Sha256Hasher hasher(MakeOwnSha256Engine());
  hasher.Update(Bytes(message), 70);  // 6 bytes of a block begun
  const Sha256SavedState saved = *hasher.Save();
  const auto refused = [](std::span<const uint8_t> state) {
    return !Sha256Hasher(MakeOwnSha256Engine()).Restore(state);
  };
  EXPECT_FALSE(refused(saved));
  EXPECT_TRUE(refused(std::span(saved).first(saved.size() - 1)));
  Sha256SavedState tail = saved;
  tail[40 + 6] = 1;  // a byte beyond the block begun
  EXPECT_TRUE(refused(tail));
  Sha256SavedState huge = saved;
  huge[32] = 0x20;  // 2^61 bytes and more
  EXPECT_TRUE(refused(huge));
}

// The platform's savable hasher and ours speak the same saved form: a state saved by either,
// at any cut, goes on in either to the library's digest; a state that is no state is refused.
TEST(SavableSha256Test, StatesMoveBetweenThePlatformsEngineAndOurs) {
  std::string message(300, '\0');
  for (size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<char>(i * 7 + 1);
  const std::string expected = Library(message);
  using Maker = std::unique_ptr<Sha256Engine> (*)();
  const Maker makers[] = {&MakeSavableSha256Engine, &MakeOwnSha256Engine};
  for (const Maker from : makers) {
    for (const Maker to : makers) {
      for (size_t cut : {0, 1, 55, 63, 64, 65, 128, 191, 299, 300}) {
        Sha256Hasher first(from());
        first.Update(Bytes(message), cut);
        const std::optional<Sha256SavedState> saved = first.Save();
        ASSERT_TRUE(saved.has_value());
        Sha256Hasher second(to());
        second.Update(Bytes(message), 3);  // restoring replaces what was there
        ASSERT_TRUE(second.Restore(*saved)) << cut;
        second.Update(Bytes(message) + cut, message.size() - cut);
        EXPECT_EQ(second.FinishHex(), expected) << cut;
      }
    }
    Sha256SavedState bad = *Sha256Hasher(from()).Save();
    bad[40] = 1;  // a pending byte where none is counted
    EXPECT_FALSE(Sha256Hasher(from()).Restore(bad));
  }
  EXPECT_FALSE(Sha256Hasher(MakeSha256Engine()).Save().has_value());
  EXPECT_FALSE(Sha256Hasher().Save().has_value());
}

// The form a checkpoint keeps, byte by byte, for states whose words are known without hashing
// a block: the initial words (big-endian), the byte count (big-endian at 32), the bytes begun
// (from 40). Old checkpoints stay readable only while this holds.
TEST(SavableSha256Test, SavedFormByteByByte) {
  const uint8_t initial[32] = {0x6a, 0x09, 0xe6, 0x67, 0xbb, 0x67, 0xae, 0x85, 0x3c, 0x6e, 0xf3,
                               0x72, 0xa5, 0x4f, 0xf5, 0x3a, 0x51, 0x0e, 0x52, 0x7f, 0x9b, 0x05,
                               0x68, 0x8c, 0x1f, 0x83, 0xd9, 0xab, 0x5b, 0xe0, 0xcd, 0x19};
  Sha256SavedState abc{};
  std::copy(std::begin(initial), std::end(initial), abc.begin());
  abc[39] = 3;
  abc[40] = 'a', abc[41] = 'b', abc[42] = 'c';
  using Maker = std::unique_ptr<Sha256Engine> (*)();
  for (const Maker make : {&MakeSavableSha256Engine, &MakeOwnSha256Engine}) {
    Sha256Hasher hasher(make());
    hasher.Update(Bytes("abc"), 3);
    EXPECT_EQ(*hasher.Save(), abc);
    Sha256Hasher restored(make());
    ASSERT_TRUE(restored.Restore(abc));
    EXPECT_EQ(restored.FinishHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

}  // namespace
}  // namespace qlmrdl
