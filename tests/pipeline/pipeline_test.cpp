// The whole job against the scripted server: every way it can fail, and where it stops.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "extract/tar_builder.h"
#include "os/disk_space.h"
#include "support/http_fixture.h"
#include "support/payload.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Every case runs on one thread (the parameter 1) and with parallel decoding (3 threads, more
// than this machine's cores): results and failures must be the same.
class PipelineTest : public ::testing::TestWithParam<unsigned> {
 protected:
  TempDir temp;
  fs::path dest = temp.path() / "dest";
  TestServer server{&SharedPki()};
  HttpClient client{
      {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
  std::unique_ptr<JobStatus> status = std::make_unique<JobStatus>();
  JobSettings settings{Utf8ToWide(server.Url("/eu/manifest_eu.json")), Utf8ToWide(dest.string()),
                       "", GetParam()};

  // The 200000-byte file is longer than six 32 KiB blocks, so its contents have to be joined
  // across block boundaries.
  const Tree tree = {{"QLMRSetup.exe", NoiseBytes(3000, 1)},
                     {"data/level1.pak", TextBytes(200000, 2)},
                     {"data/sub/readme.txt", "hello"}};

  // The source tree is written once and left in place, because cases compare what the job
  // extracted with it.
  Payload MakeTreePayload(size_t parts) {
    const fs::path source = temp.path() / "source";
    if (!fs::exists(source))
      WriteTree(source, tree);
    return MakePayload(TarOf(source), parts, 32 * 1024);
  }

  // Parts are routed beside the manifest under /eu/. A second call puts the good replies back over
  // any fault a case has routed for the same names.
  void Serve(const Payload& payload) {
    server.Route("/eu/manifest_eu.json", Reply{.body = payload.manifest});
    for (const auto& [name, bytes] : payload.parts)
      server.Route("/eu/" + name, Reply{.body = bytes});
  }

  // Runs the job as the worker does and returns its outcome text ("" for success).
  std::string Run() {
    // The outcome is read from status. Cancellation and a full disk get fixed words here, while
    // other failures show their error text, such as "code 112".
    RunJob(settings, client, *status);
    switch (status->result) {
      case JobResult::Succeeded:
        return "";
      case JobResult::Cancelled:
        return "cancelled";
      case JobResult::DiskFull:
        return "disk full";
      default:
        return status->errorText;
    }
  }
};

TEST_P(PipelineTest, BaseUrlRule) {
  EXPECT_EQ(BaseUrl(u"https://h/dir/manifest.json"), u"https://h/dir/");
  // The cut is made after the last slash of the whole string, query included, so the slash in
  // "x=a/b" wins over the one before "m.json".
  EXPECT_EQ(BaseUrl(u"https://h/dir/m.json?x=a/b"), u"https://h/dir/m.json?x=a/");
  EXPECT_EQ(BaseUrl(u"no-slash"), u"no-slash");
  EXPECT_EQ(BaseUrl(u""), u"");
}

TEST_P(PipelineTest, ExtractsAndReachesFinished) {
  const Payload payload = MakeTreePayload(3);
  Serve(payload);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(ReadTree(dest), ReadTree(temp.path() / "source"));
  EXPECT_EQ(status->phase.load(), JobPhase::Finished);
  // Progress is counted in compressed bytes, so it is compared with the size of the parts and not
  // with that of the extracted files.
  EXPECT_EQ(status->bytesDone.load(), payload.result.totalCompressedSize);
  EXPECT_EQ(status->bytesTotal.load(), payload.result.totalCompressedSize);
}

TEST_P(PipelineTest, PinnedManifestDigest) {
  const Payload payload = MakeTreePayload(1);
  Serve(payload);
  // A digest of the right length that does not match the manifest. The job has to stop before it
  // acts on the manifest, hence no request for the first part.
  settings.expectedManifestSha256 = std::string(64, 'a');
  EXPECT_EQ(Run(), "code 112");
  EXPECT_EQ(server.RequestCount("/eu/payload.qlpk.001"), 0);
  // The same digest in upper case must be accepted, so the comparison may not depend on the case
  // of the hex digits.
  std::string upper = Sha256Of(payload.manifest);
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  settings.expectedManifestSha256 = upper;
  status = std::make_unique<JobStatus>();
  EXPECT_EQ(Run(), "");
}

TEST_P(PipelineTest, PartFaults) {
  const Payload good = MakeTreePayload(3);
  const std::string& p2 = good.parts[1].second;
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
  } cases[] = {
      {"body cut short", Reply{.body = p2.substr(0, 10), .sendLength = false}, "code 601"},
      {"wrong announced length",
       Reply{.body = p2, .announcedLength = static_cast<int64_t>(p2.size() + 1)}, "code 602"},
      {"missing", Reply{.status = 404}, "code 310"},
  };
  for (const auto& c : cases) {
    // The good replies go in first and the faulty second part over them. In the other order Serve
    // would wipe out the fault.
    Serve(good);
    server.Route("/eu/payload.qlpk.002", c.reply);
    fs::remove_all(dest);
    status = std::make_unique<JobStatus>();
    EXPECT_EQ(Run(), c.code) << c.name;
    // The failure in part 2 has to stop the job before part 3 is requested, with parallel decoding
    // as well.
    EXPECT_EQ(server.RequestCount("/eu/payload.qlpk.003"), 0) << c.name;
    EXPECT_EQ(status->phase.load(), JobPhase::Transferring) << c.name;
  }
  // The server counts across the whole loop: the first two cases ask once each, since neither
  // fault is retried.
  EXPECT_EQ(server.RequestCount("/eu/payload.qlpk.002"), 2 + 4);  // the 404 was tried 4 times

  // A part whose digest differs from the manifest's; later parts are never asked for.
  Payload wrongDigest = good;
  // Only the manifest is changed, and the part's bytes stay good, so the length checks pass and
  // the digest alone can fail.
  wrongDigest.result.parts[1].sha256 = std::string(64, '0');
  wrongDigest.manifest = pack::ManifestJson(wrongDigest.result, "payload.qlpk");
  Serve(wrongDigest);
  status = std::make_unique<JobStatus>();
  EXPECT_EQ(Run(), "code 603");
  EXPECT_EQ(server.RequestCount("/eu/payload.qlpk.003"), 0);
}

TEST_P(PipelineTest, WrongArchiveDigestFailsAfterTheFilesWereWritten) {
  Payload payload = MakeTreePayload(2);
  // The archive's digest can only be compared once its last byte has come through, and by then the
  // entries are already extracted. The tree check below pins that they stay on disk after the
  // failure.
  payload.result.archiveSha256 = std::string(64, 'f');
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk");
  Serve(payload);
  EXPECT_EQ(Run(), "code 604");
  EXPECT_EQ(ReadTree(dest), ReadTree(temp.path() / "source"));
}

TEST_P(PipelineTest, ManifestFaults) {
  // The oversized reply is (16 << 20) + 1 = 16777217 bytes, one more than 16 MiB.
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
  } cases[] = {
      {"too large", Reply{.generatedSize = (16 << 20) + 1}, "code 312"},
      {"not JSON", Reply{.body = "{\"formatVersion\": 1,"}, "code 406"},
      {"wrong schema", Reply{.body = "{\"formatVersion\": 2}"}, "code 104"},
      {"missing", Reply{.status = 404}, "code 310"},
  };
  for (const auto& c : cases) {
    server.Route("/eu/manifest_eu.json", c.reply);
    status = std::make_unique<JobStatus>();
    EXPECT_EQ(Run(), c.code) << c.name;
    // No manifest was accepted, so the job never leaves its first phase and no total is published.
    EXPECT_EQ(status->phase.load(), JobPhase::Connecting) << c.name;
    EXPECT_EQ(status->bytesTotal.load(), 0u) << c.name;
  }
}

TEST_P(PipelineTest, CorruptedBlockWithMatchingDigests) {
  Payload payload = MakeTreePayload(1);
  std::string& bytes = payload.parts[0].second;
  bytes[16 + 8] ^= 0xFF;  // the first block's container signature
  // Resealing after the change makes the digests agree with the damaged bytes. Without it the job
  // would fail on a digest and never reach the decoder's own check.
  payload.Reseal();
  Serve(payload);
  EXPECT_EQ(Run(), "code 209");
}

// A stream that is not one ends before anything is made in the destination: no empty folder is
// left behind for a payload that could never have been extracted.
TEST_P(PipelineTest, StreamHeaderFaultsMakeNothing) {
  const Payload good = MakeTreePayload(1);
  struct Case {
    const char* name;
    size_t offset;  // into the stream header; SIZE_MAX: the stream cut to `cut` bytes
    uint8_t value;
    size_t cut;
    const char* code;
  } cases[] = {
      {"empty stream", SIZE_MAX, 0, 0, "code 202"},  {"short header", SIZE_MAX, 0, 10, "code 202"},
      {"another magic", 0, 'X', 0, "code 203"},      {"version 2", 4, 2, 0, "code 204"},
      {"largest block size 0", 8, 0, 0, "code 205"},
  };
  for (const auto& c : cases) {
    Payload payload = good;
    std::string& bytes = payload.parts[0].second;
    if (c.offset == SIZE_MAX) {
      bytes.resize(c.cut);
    } else if (c.offset == 8) {
      bytes.replace(8, 4, std::string(4, '\0'));
    } else {
      bytes[c.offset] = static_cast<char>(c.value);
    }
    payload.Reseal();
    Serve(payload);
    status = std::make_unique<JobStatus>();
    EXPECT_EQ(Run(), c.code) << c.name;
    EXPECT_FALSE(fs::exists(dest)) << c.name;
  }
}

TEST_P(PipelineTest, HostileEntryCreatesNothingOutside) {
  Serve(MakePayload(TarBuilder().File("ok.txt", "fine").File("../escaped.txt", "evil").End().bytes,
                    1));
  EXPECT_EQ(Run(), "code 711");
  EXPECT_EQ(ReadFile(dest / "ok.txt"), "fine");
  // Taken relative to dest, "../escaped.txt" would land directly in the temporary directory, so
  // that is where to look. The entry before it is still extracted.
  EXPECT_FALSE(fs::exists(temp.path() / "escaped.txt"));
}

TEST_P(PipelineTest, DiskSpaceCheckComesBeforeAnyPart) {
  Payload payload = MakeTreePayload(1);
  const uint64_t free = os::FreeBytesAt(Utf8ToWide(temp.path().string()));
  // With UINT64_MAX the sum below would wrap round to 2^40 - 1, a size that might well fit on the
  // disk.
  ASSERT_NE(free, UINT64_MAX);
  // One TiB more than is free, so that space released by other programs during the run cannot make
  // the payload fit.
  payload.result.totalUncompressedSize = free + (1ull << 40);
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk");
  Serve(payload);
  // Other tests running at the same time write and delete files on this volume (98 MB freed
  // within one run was seen), so the figure is bracketed by readings just before and after.
  const uint64_t before = os::FreeBytesAt(Utf8ToWide(temp.path().string()));
  EXPECT_EQ(Run(), "disk full");
  const uint64_t after = os::FreeBytesAt(Utf8ToWide(temp.path().string()));
  EXPECT_EQ(status->requiredBytes, free + (1ull << 40));
  // It is the same volume's figure, give or take what moved around the readings.
  const uint64_t slack = 64ull << 20;
  // The slack is added on the left and not subtracted on the right, where unsigned arithmetic
  // would wrap if less than 64 MiB were free.
  EXPECT_GE(status->availableBytes + slack, std::min(before, after));
  EXPECT_LE(status->availableBytes, std::max(before, after) + slack);
  EXPECT_EQ(server.RequestCount("/eu/payload.qlpk.001"), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_P(PipelineTest, CancelInEachPhaseEndsTheWorkerQuickly) {
  const Payload payload = MakeTreePayload(2);
  struct Case {
    const char* name;
    bool stallManifest;
  } cases[] = {{"connecting", true}, {"transferring", false}};
  for (const auto& c : cases) {
    TestServer slow(&SharedPki());
    slow.Route("/eu/manifest_eu.json", c.stallManifest
                                           ? Reply{.body = payload.manifest, .stallAfter = 10}
                                           : Reply{.body = payload.manifest});
    slow.Route("/eu/payload.qlpk.001", Reply{.body = payload.parts[0].second, .stallAfter = 100});
    HttpClient own{
        {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
    JobStatus s;
    JobSettings js{Utf8ToWide(slow.Url("/eu/manifest_eu.json")), Utf8ToWide(dest.string()), "",
                   GetParam()};
    auto worker = std::async(std::launch::async, [&] { RunJob(js, own, s); });
    const JobPhase waitFor = c.stallManifest ? JobPhase::Connecting : JobPhase::Transferring;
    while (s.phase.load() != waitFor)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    s.cancelRequested = true;
    own.abortRequested = true;
    EXPECT_EQ(worker.wait_for(1s), std::future_status::ready) << c.name;
    worker.get();
    EXPECT_EQ(s.result, JobResult::Cancelled) << c.name;
  }
}

TEST_P(PipelineTest, FailuresKeepTheirStreamOrder) {
  // Blocks of 32 KiB; the hostile entry sits in the first part, and the second part's digest is
  // wrong, within reach of the read-ahead: the entry's failure comes first, as it does when
  // nothing reads ahead.
  const std::string tar = TarBuilder()
                              .File("first.bin", NoiseBytes(40000, 3))
                              .File("../escape.txt", "evil")
                              .File("later.bin", NoiseBytes(300000, 4))
                              .End()
                              .bytes;
  // At 40000 bytes first.bin is longer than one 32 KiB block, so the hostile entry lies beyond the
  // first block and first.bin must be complete when the failure comes.
  Payload payload = MakePayload(tar, 4, 32 * 1024);
  payload.result.parts[1].sha256 = std::string(64, '0');
  payload.manifest = pack::ManifestJson(payload.result, "payload.qlpk");
  Serve(payload);
  EXPECT_EQ(Run(), "code 711");
  EXPECT_EQ(ReadFile(dest / "first.bin"), NoiseBytes(40000, 3));

  // A block that does not decode comes before a missing later part.
  Payload corrupt = MakePayload(tar, 4, 32 * 1024);
  corrupt.parts[0].second[16 + 8] ^= 0xFF;  // the first block's container signature
  corrupt.Reseal();
  Serve(corrupt);
  // Routed after Serve, which would otherwise put the good part back. The bad block in part 1 must
  // win, giving code 209 and not the 310 of a missing part.
  server.Route("/eu/payload.qlpk.003", Reply{.status = 404});
  status = std::make_unique<JobStatus>();
  fs::remove_all(dest);
  EXPECT_EQ(Run(), "code 209");
}

INSTANTIATE_TEST_SUITE_P(DecodeThreads, PipelineTest, ::testing::Values(1u, 3u));

}  // namespace
}  // namespace qlmrdl
