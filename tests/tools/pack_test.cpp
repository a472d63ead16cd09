// The packer and the block reader together: whatever goes in must come out unchanged.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_compressor.h"
#include "codec/lzms_block_reader.h"
#include "crypto/sha256.h"
#include "manifest/manifest.h"
#include "packer.h"
#include "support/errors.h"
#include "support/memory_source.h"
#include "support/temp_dir.h"
#include "support/tree.h"
#include "tar_writer.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Packs data into one stream held in memory: the callback appends each piece the compressor hands
// out. The stream counts as complete only once Finish has returned.
std::string Encode(const std::string& data, uint32_t blockSize, unsigned workers = 2) {
  std::string stream;
  pack::BlockCompressor compressor(blockSize, workers, [&](const uint8_t* d, size_t n) {
    stream.append(reinterpret_cast<const char*>(d), n);
  });
  compressor.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  compressor.Finish();
  return stream;
}

// The inverse of Encode, through the block reader instead of the packer's own code, so a round
// trip checks both sides of the format.
std::string Decode(const std::string& stream) {
  LzmsBlockReader reader(MemorySource(stream));
  return Drain([&](uint8_t* b, uint64_t n) { return reader.Read(b, n); }, 1 << 20);
}

std::string Sha(const std::string& data) {
  return Sha256Hasher::DigestHex(data);
}

// The sizes sit at the edges of the format: no block at all, a few bytes, exactly one block, and
// 65537 bytes, where the second block holds a single byte.
TEST(PackRoundTrip, RawStreams) {
  constexpr uint32_t kBlock = 64 * 1024;
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"0 bytes", ""},
      {"1 byte", "a"},
      {"3 bytes", "abc"},
      {"4 bytes", "abcd"},
      {"17 bytes", "seventeen bytes!!"},
      {"one block", TextBytes(kBlock, 1)},
      {"one block and 1", TextBytes(kBlock + 1, 2)},
      {"noise", NoiseBytes(3 * kBlock + 5, 3)},
      {"zeros", std::string(5 * kBlock, '\0')},
      {"text", TextBytes(7 * kBlock + 123, 4)},
  };
  for (const auto& c : cases) {
    const std::string stream = Encode(c.data, kBlock);
    EXPECT_EQ(Decode(stream), c.data) << c.name;
    if (std::string(c.name) == "zeros") {
      // Five blocks of zeros are 327680 bytes, so the stream has to stay below 6553.
      EXPECT_LT(stream.size(), c.data.size() / 50);
    }
    // Noise does not shrink: its blocks are stored, with only the framing added.
    if (std::string(c.name) == "noise") {
      // 3 * 65536 + 5 is 196613 bytes in four blocks; the 200 bytes allowed cover the stream
      // header and the framing of all four.
      EXPECT_LT(stream.size(), c.data.size() + 200);
    }
  }
}

// A block equal to the one before it is not compressed again but written as the same bytes: the
// stream is exactly the one that compressing every block on its own gives.
TEST(PackRoundTrip, RepeatedBlocksAreWrittenAsCompressedBefore) {
  constexpr uint32_t kBlock = 64 * 1024;
  const std::string zeros(kBlock, '\0'), text = TextBytes(kBlock, 5);
  // Covers a run of three, a run of two, and zeros coming back after a different block. The
  // 100-byte block has to stay last: anywhere else it would shift the block borders of all that
  // follows, and the blocks encoded alone would no longer line up with those of the whole stream.
  const std::vector<std::string> blocks = {zeros, zeros, zeros, text,
                                           text,  zeros, zeros, text.substr(0, 100)};
  std::string data, expected = Encode("", kBlock);  // the stream header alone
  for (const std::string& block : blocks) {
    data += block;
    // A block encoded alone has no predecessor to repeat, so it is really compressed. Cutting off
    // its stream header leaves the framed block, ready to be joined to the others under the one
    // header.
    expected += Encode(block, kBlock).substr(kStreamHeaderSize);
  }
  // The bytes must not depend on how many workers share the blocks.
  for (unsigned workers : {1u, 2u, 3u}) {
    const std::string stream = Encode(data, kBlock, workers);
    EXPECT_EQ(stream, expected) << workers << " workers";
    EXPECT_EQ(Decode(stream), data) << workers << " workers";
  }
}

class PackerTest : public ::testing::Test {
 protected:
  // Has to be declared before source and output, whose initialisers call temp.path().
  TempDir temp;
  fs::path source = temp.path() / "source";
  fs::path output = temp.path() / "output";

  // Checks every part on disk against the size and hash the result records, then joins them in
  // order. The parts are plain cuts of one stream, so the joined bytes can go straight to Decode.
  // It reads from output, so it fits only results packed there.
  std::string JoinedParts(const pack::PackResult& result) {
    std::string joined;
    for (const auto& part : result.parts) {
      const std::string bytes = ReadFile(output / part.name);
      EXPECT_EQ(bytes.size(), part.size);
      EXPECT_EQ(Sha(bytes), part.sha256);
      joined += bytes;
    }
    return joined;
  }
};

TEST_F(PackerTest, TreeRoundTripIsByteExactAndDeterministic) {
  // The path below comes to 120 + 1 + 150 + 4 = 275 characters, more than the 100-byte name and
  // 155-byte prefix fields of a ustar header can hold.
  const std::string longDir(120, 'd');
  Tree tree = {
      {"readme.txt", TextBytes(5000, 1)},
      {"empty.dat", ""},
      {"empty-folder/", ""},
      {"a/b/c/d/e/f/g/h/deep.bin", NoiseBytes(70000, 2)},
      {longDir + "/" + std::string(150, 'n') + ".txt", "long name"},
      {"m\xC3\xBCsic/\xE2\x99\xAB.ogg", NoiseBytes(1000, 3)},
      {"zeros.bin", std::string(200000, '\0')},
  };
  WriteTree(source, tree);
  pack::PackOptions options;
  options.blockSize = 32 * 1024;
  options.partCount = 3;
  const pack::PackResult result = pack::Pack(source, output, options);

  // The manifest on disk is what the downloader accepts, and it matches the parts.
  const Manifest manifest = ParseManifest(ReadFile(output / "manifest_eu.json"));
  // Must be an ASSERT, since parts[2] is read next.
  ASSERT_EQ(manifest.parts.size(), 3u);
  EXPECT_EQ(manifest.parts[2].name, "QLMRFullSetup_EU.qlpk.003");
  EXPECT_EQ(manifest.archiveSha256, result.archiveSha256);
  EXPECT_EQ(manifest.totalUncompressedSize, result.totalUncompressedSize);

  const std::string joined = JoinedParts(result);
  EXPECT_EQ(Sha(joined), result.archiveSha256);
  EXPECT_EQ(joined.size(), result.totalCompressedSize);

  std::string tar;
  // The tar writer run directly on the same folder gives the reference that the decoded parts have
  // to equal.
  pack::WriteTar(
      source, [&](const uint8_t* d, size_t n) { tar.append(reinterpret_cast<const char*>(d), n); });
  const std::string decoded = Decode(joined);
  EXPECT_EQ(decoded.size(), result.totalUncompressedSize);
  // Compared inside EXPECT_TRUE so that a failure does not print both archives.
  EXPECT_TRUE(decoded == tar);

  // GNU tar reads the decoded stream back to the same tree.
  const fs::path tarFile = temp.path() / "payload.tar";
  WriteTree(temp.path(), {{"payload.tar", decoded}});
  const fs::path extracted = temp.path() / "gnu";
  // tar -C needs a folder that already exists.
  fs::create_directories(extracted);
  const std::string command = "tar -xf '" + tarFile.string() + "' -C '" + extracted.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Compared with the source as read from disk, not with tree, which lacks the implied folders
  // such as "a/" and "a/b/".
  EXPECT_EQ(ReadTree(extracted), ReadTree(source));

  // Packing the same tree again gives the same bytes.
  pack::PackOptions again = options;
  again.force = true;
  const fs::path second = temp.path() / "second";
  const pack::PackResult repeat = pack::Pack(source, second, again);
  EXPECT_EQ(repeat.archiveSha256, result.archiveSha256);
  EXPECT_EQ(ReadFile(second / "manifest_eu.json"), ReadFile(output / "manifest_eu.json"));
}

TEST_F(PackerTest, PartsBySizeAndEmptyParts) {
  WriteTree(source, {{"f.txt", TextBytes(3000, 5)}});
  pack::PackOptions options;
  options.partCount = 99;  // far more parts than bytes: the last ones are empty
  const pack::PackResult many = pack::Pack(source, output, options);
  ASSERT_EQ(many.parts.size(), 99u);
  EXPECT_EQ(many.parts.back().size, 0u);
  EXPECT_EQ(Decode(JoinedParts(many)).size(), many.totalUncompressedSize);

  pack::PackOptions bySize;
  // The limit of 99 parts holds here too: with 100 bytes each, the stream may not pass 9900 bytes,
  // which this small file keeps to.
  bySize.partSize = 100;
  bySize.force = true;
  const pack::PackResult sized = pack::Pack(source, temp.path() / "sized", bySize);
  // Division rounded up: 250 bytes would give 349 / 100 = 3 parts, and 300 bytes also 3.
  EXPECT_EQ(sized.parts.size(), (sized.totalCompressedSize + 99) / 100);
  EXPECT_EQ(sized.parts.front().size, 100u);
}

TEST_F(PackerTest, ClearErrors) {
  // The parameter types are spelled out so that a call can pass {} for default options.
  auto errorOf = [&](const fs::path& src, const fs::path& out, pack::PackOptions options) {
    return testing::ErrorOf([&] { pack::Pack(src, out, options); });
  };
  WriteTree(source, {{"f.txt", TextBytes(300000, 5)}});
  WriteTree(output, {{"old.txt", "x"}});
  // Each case but the one about a full output folder gets an unused output path, so that error
  // cannot hide the one under test.
  EXPECT_EQ(errorOf(temp.path() / "missing", temp.path() / "o1", {}),
            "not a readable folder: " + (temp.path() / "missing").string());
  EXPECT_EQ(errorOf(source, output, {}),
            "output folder is not empty (use --force): " + output.string());
  pack::PackOptions tooMany;
  tooMany.partCount = 100;
  EXPECT_EQ(errorOf(source, temp.path() / "o2", tooMany), "at most 99 parts are allowed");
  pack::PackOptions tiny;
  // 99 parts of 10 bytes hold only 990 bytes, far less than the packed 300000 bytes of text.
  tiny.partSize = 10;
  EXPECT_NE(errorOf(source, temp.path() / "o3", tiny).find("at most 99 are allowed"),
            std::string::npos);
  // Made last because the link stays in source and stops every later pack of it. It points to a
  // regular file and is refused all the same.
  fs::create_symlink("f.txt", source / "link");
  EXPECT_EQ(errorOf(source, temp.path() / "o4", {}),
            "not a regular file or directory: " + (source / "link").string());
}

TEST_F(PackerTest, WritesTheMirrorsAndRefusesOnesThatAreNotHttpsBases) {
  WriteTree(source, {{"f.txt", TextBytes(3000, 5)}});
  pack::PackOptions options;
  options.mirrors = {"https://cdn2.example/installer/eu/", "https://[::1]:8443/x/"};
  pack::Pack(source, output, options);
  const std::string text = ReadFile(output / "manifest_eu.json");
  EXPECT_EQ(ParseManifest(text).mirrors, options.mirrors);
  EXPECT_NE(text.find("\"mirrors\": [\"https://cdn2.example/installer/eu/\", "
                      "\"https://[::1]:8443/x/\"]"),
            std::string::npos)
      << text;
  pack::PackOptions none;
  none.force = true;
  pack::Pack(source, output, none);
  EXPECT_EQ(ReadFile(output / "manifest_eu.json").find("mirrors"), std::string::npos);

  for (const char* bad :
       {"http://cdn2.example/eu/", "https://cdn2.example/eu", "cdn2.example/eu/", "https:///eu/",
        "https://cdn2.example/a b/", "https://c.example/?q=/", "ftp://cdn2.example/", ""}) {
    pack::PackOptions refused;
    refused.mirrors = {bad};
    const fs::path out = temp.path() / "refused";
    EXPECT_EQ(testing::ErrorOf([&] { pack::Pack(source, out, refused); }),
              std::string("a mirror must be an absolute https URL ending in /: ") + bad);
    EXPECT_FALSE(fs::exists(out / "manifest_eu.json")) << bad;
  }
}

}  // namespace
}  // namespace qlmrdl
