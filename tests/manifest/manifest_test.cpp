#include "manifest/manifest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

const std::string kDigest(64, 'a');

// The arguments are pasted into the text without escaping. That lets size be "-1", but a backslash
// or quote in name must arrive already escaped for JSON.
std::string PartJson(int index, const std::string& name = "p", const std::string& size = "10",
                     const std::string& sha = kDigest) {
  return "{\"index\":" + std::to_string(index) + ",\"name\":\"" + name + "\",\"size\":" + size +
         ",\"sha256\":\"" + sha + "\"}";
}

// A valid manifest with one member replaced (or added) through `extra`, placed last so that it
// wins as a duplicate key.
std::string Manifest(const std::string& parts, const std::string& extra = "") {
  return "{\"formatVersion\":1,\"archive\":\"tar\",\"compression\":\"lzms-block\","
         "\"payloadName\":\"payload\",\"archiveSha256\":\"" +
         kDigest + "\",\"parts\":[" + parts + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

// An empty result means that the manifest was accepted.
std::string ErrorOf(const std::string& text) {
  return testing::ErrorOf([&] { ParseManifest(text); });
}

// Indexes run from 1 to count without gaps, so the number of parts is the sole thing a large count
// can get wrong.
std::string ManyParts(int count) {
  std::string parts;
  for (int i = 1; i <= count; ++i) {
    if (i > 1)
      parts += ',';
    parts += PartJson(i);
  }
  return parts;
}

// "[1] x" is both malformed and not an object, and syntax wins with 406. The part with an empty
// name and a 10-character digest gives 101, as the name is checked before the digest. A repeated
// index, a gap and a start at 0 all end in 111.
TEST(Manifest, RejectsWithTheFirstFailingRule) {
  const std::string one = PartJson(1);
  struct Case {
    std::string text;
    const char* code;
  } cases[] = {
      {"[1] x", "code 406"},
      {"[1]", "code 103"},
      {"{}", "code 401"},
      {Manifest(one, "\"formatVersion\":1.0"), "code 404"},
      {Manifest(one, "\"formatVersion\":2"), "code 104"},
      {Manifest(one, "\"formatVersion\":\"1\""), "code 403"},
      {Manifest(one, "\"archive\":\"TAR\""), "code 105"},
      {Manifest(one, "\"archive\":5"), "code 402"},
      {Manifest(one, "\"compression\":\"lzms\""), "code 106"},
      {Manifest(one, "\"payloadName\":\"\""), "code 101"},
      {Manifest(one, "\"payloadName\":\"a/b\""), "code 102"},
      {Manifest(one, "\"payloadName\":\"a\\\\b\""), "code 102"},
      {Manifest(one, "\"archiveSha256\":null"), "code 402"},
      {Manifest(one, "\"totalCompressedSize\":-1"), "code 404"},
      {Manifest(one, "\"totalUncompressedSize\":2.5"), "code 404"},
      {Manifest(one, "\"parts\":{}"), "code 405"},
      {Manifest(""), "code 107"},
      {Manifest(ManyParts(100)), "code 108"},
      {Manifest("1"), "code 109"},
      {Manifest(PartJson(1, "", "10", std::string(10, 'a'))), "code 101"},
      {Manifest(PartJson(1, "x/y")), "code 102"},
      {Manifest(PartJson(1, "p", "-1")), "code 404"},
      {Manifest(PartJson(1, "p", "10", std::string(63, 'a'))), "code 110"},
      {Manifest(PartJson(1, "p", "10", std::string(65, 'a'))), "code 110"},
      {Manifest(PartJson(0) + "," + PartJson(1) + "," + PartJson(2)), "code 111"},
      {Manifest(PartJson(1) + "," + PartJson(1)), "code 111"},
      {Manifest(PartJson(1) + "," + PartJson(3)), "code 111"},
      // Sorting is checked only after every element passed: the short digest comes first.
      {Manifest(PartJson(2) + "," + PartJson(1, "p", "1", "abc")), "code 110"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.text), c.code) << c.text;
}

// The parts arrive as 3, 1, 2 and must come out by index. The text also starts with a BOM and
// carries an unknown member, neither of which may matter.
TEST(Manifest, AcceptsAndSortsParts) {
  const auto m = ParseManifest("\xEF\xBB\xBF" +
                               Manifest(PartJson(3, "c", "30") + "," + PartJson(1, "a", "10") +
                                            "," + PartJson(2, "..", "20", std::string(64, 'X')),
                                        "\"unknown\":[1,{}]"));
  ASSERT_EQ(m.parts.size(), 3u);
  EXPECT_EQ(m.parts[0].name, "a");
  // The name rule refuses empty names and slashes, not "..", so code that uses a part's name as a
  // path cannot count on the parser for that.
  EXPECT_EQ(m.parts[1].name, "..");
  EXPECT_EQ(m.parts[2].name, "c");
  EXPECT_EQ(m.parts[2].index, 3u);
  // Digests are checked for length alone: 64 letters X pass and keep their case.
  EXPECT_EQ(m.parts[1].sha256, std::string(64, 'X'));
  EXPECT_EQ(m.archiveSha256, kDigest);
  // No total was given, so this is 30 + 10 + 20. The uncompressed total has no such fallback and
  // stays 0.
  EXPECT_EQ(m.totalCompressedSize, 60u);
  EXPECT_EQ(m.totalUncompressedSize, 0u);
  // 99 is the largest accepted count; 100 is refused above with code 108.
  EXPECT_EQ(ParseManifest(Manifest(ManyParts(99))).parts.size(), 99u);
}

// Two parts of 10 bytes make the fallback 20. Zero, null and a string count as no total at all,
// whereas a stated 7 is kept although it disagrees with the sum. A negative number is refused with
// 404 in the test above.
TEST(Manifest, TotalCompressedSizeFallsBackToTheSum) {
  struct Case {
    std::string extra;
    uint64_t expected;
  } cases[] = {
      {"", 20},
      {"\"totalCompressedSize\":0", 20},
      {"\"totalCompressedSize\":null", 20},
      {"\"totalCompressedSize\":\"5\"", 20},
      {"\"totalCompressedSize\":7", 7},
  };
  for (const auto& c : cases) {
    const auto m = ParseManifest(Manifest(PartJson(1) + "," + PartJson(2), c.extra));
    EXPECT_EQ(m.totalCompressedSize, c.expected) << c.extra;
  }
  EXPECT_EQ(
      ParseManifest(Manifest(PartJson(1), "\"totalUncompressedSize\":12")).totalUncompressedSize,
      12u);
}

TEST(Manifest, ReadsTheMirrorListAndNeverRefusesForIt) {
  struct Case {
    std::string extra;
    std::vector<std::string> mirrors;
  } cases[] = {
      {"", {}},
      {"\"mirrors\":[\"https://a.example/x/\",\"http://b.example/\"]",
       {"https://a.example/x/", "http://b.example/"}},
      {"\"mirrors\":[1,null,\"https://c.example/\",[\"https://d.example/\"]]",
       {"https://c.example/"}},
      {"\"mirrors\":\"https://a.example/\"", {}},
      {"\"mirrors\":{\"url\":\"https://a.example/\"}", {}},
  };
  const auto plain = ParseManifest(Manifest(PartJson(1) + "," + PartJson(2)));
  for (const auto& c : cases) {
    const auto m = ParseManifest(Manifest(PartJson(1) + "," + PartJson(2), c.extra));
    EXPECT_EQ(m.mirrors, c.mirrors) << c.extra;
    // Everything else reads as it does without the member, as a reader that ignores it sees it.
    ASSERT_EQ(m.parts.size(), plain.parts.size()) << c.extra;
    EXPECT_EQ(m.parts[1].name, plain.parts[1].name);
    EXPECT_EQ(m.archiveSha256, plain.archiveSha256);
    EXPECT_EQ(m.totalCompressedSize, plain.totalCompressedSize);
  }
}

}  // namespace
}  // namespace qlmrdl
