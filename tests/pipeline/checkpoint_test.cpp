// The checkpoint's format: what it writes it reads back, and nothing else.
#include "pipeline/checkpoint.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "pipeline/pipeline.h"

namespace qlmrdl {
namespace {

Checkpoint Sample() {
  Checkpoint c;
  c.manifestSha256 = std::string(64, 'a');
  c.largestBlockSize = 4 << 20;
  c.payload.part = 3;
  c.payload.partOffset = 123456789;
  c.payload.payloadOffset = (5ull << 32) + 7;  // beyond 4 GiB
  c.payload.partValidator = "\"5f1-abc\"";
  for (size_t i = 0; i < c.payload.archiveState.size(); ++i) {
    c.payload.archiveState[i] = static_cast<uint8_t>(i);
    c.payload.partState[i] = static_cast<uint8_t>(255 - i);
  }
  c.extractedBytes = 9ull << 30;
  c.tar = {TarResumePoint::At::FileData, "", "data/level1.pak", 1ull << 33, 1ull << 32};
  c.entriesLength = 123456;
  c.entriesSha256 = std::string(64, 'b');
  return c;
}

TEST(CheckpointTest, ReadsBackWhatItWrote) {
  const Checkpoint file = Sample();
  EXPECT_EQ(DecodeCheckpoint(EncodeCheckpoint(file)), file);
  Checkpoint header = Sample();
  header.tar = {TarResumePoint::At::Header, "a/very/long/name/from/a/pax/header", "", 0, 0};
  header.payload.partOffset = 0;
  header.payload.partValidator.clear();
  EXPECT_EQ(DecodeCheckpoint(EncodeCheckpoint(header)), header);
}

// Every byte is covered: a checkpoint cut anywhere, with a byte changed anywhere or with
// anything after it is not one.
TEST(CheckpointTest, RefusesEveryDamagedForm) {
  const std::string good = EncodeCheckpoint(Sample());
  for (size_t size = 0; size < good.size(); ++size)
    ASSERT_FALSE(DecodeCheckpoint(good.substr(0, size)).has_value()) << size;
  for (size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    ASSERT_FALSE(DecodeCheckpoint(flipped).has_value()) << at;
  }
  EXPECT_FALSE(DecodeCheckpoint(good + '\0').has_value());
}

// Another version is never read, whatever follows (an older one did not record the finished
// entries); and fields that no run could have written are refused even under a matching digest.
TEST(CheckpointTest, VersionRuleAndImpossibleFields) {
  for (const uint32_t version : {kCheckpointVersion - 1, kCheckpointVersion + 1}) {
    std::string other = EncodeCheckpoint(Sample());
    other[8] = static_cast<char>(version);
    EXPECT_FALSE(DecodeCheckpoint(other).has_value()) << version;
  }

  const auto refused = [](void (*change)(Checkpoint&)) {
    Checkpoint c = Sample();
    change(c);
    return !DecodeCheckpoint(EncodeCheckpoint(c)).has_value();
  };
  EXPECT_TRUE(refused([](Checkpoint& c) { c.tar.entryDone = c.tar.entrySize + 1; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.tar.entryName.clear(); }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.tar.at = static_cast<TarResumePoint::At>(3); }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.largestBlockSize = 0; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.manifestSha256 = "abc"; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.payload.partOffset = c.payload.payloadOffset + 1; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.entriesSha256.clear(); }));
  // The validator goes out as If-Range: nothing that could end the header line or add one.
  EXPECT_TRUE(refused([](Checkpoint& c) { c.payload.partValidator = "\"x\"\r\nX-Injected: yes"; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.payload.partValidator = "\"x\"\n"; }));
  EXPECT_TRUE(refused([](Checkpoint& c) { c.payload.partValidator = std::string("\"x\0\"", 4); }));
}

// Which failures a job leaves its checkpoint behind for: those a later run can get past.
TEST(CheckpointKept, ForFailuresALaterRunCanGetPast) {
  const auto keeps = [](auto failure) { return KeepsCheckpoint(std::make_exception_ptr(failure)); };
  EXPECT_TRUE(keeps(CancelledException()));
  EXPECT_TRUE(keeps(DiskFullException(0, 0)));
  EXPECT_TRUE(keeps(DlException(ErrorCode::kConnectFailed)));
  EXPECT_TRUE(keeps(DlException(ErrorCode::kBodyReadFailed)));
  EXPECT_TRUE(keeps(
      FileInUseException(ErrorCode::kFileNotCreated, "C:\\game\\game.exe: Sharing violation.")));
  EXPECT_FALSE(keeps(DlException(ErrorCode::kFileNotCreated, "C:\\game\\a: Access is denied.")));
  EXPECT_FALSE(keeps(DlException(ErrorCode::kPartDigestMismatch)));
  EXPECT_FALSE(keeps(DlException(ErrorCode::kNotSignedByPublisher)));
  // A text alone carries no code, whatever it reads.
  EXPECT_FALSE(keeps(DlException("failed to create directory: /x: Permission denied")));
  EXPECT_FALSE(keeps(std::runtime_error("unknown")));
}

}  // namespace
}  // namespace qlmrdl
