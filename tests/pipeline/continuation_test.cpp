// A job cancelled part way keeps its checkpoint, and the next run goes on from it against a
// range-serving server; anything an earlier run left that does not fit starts the job over.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "os/destination_lock.h"
#include "pipeline/checkpoint.h"
#include "pipeline/pipeline.h"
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

constexpr uint64_t kInterval = 64 * 1024;

struct Setup {
  unsigned threads;
  unsigned connections;
};

class ContinuationTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    WriteTree(source, tree);
    payload = MakePayload(TarOf(source), 4, 32 * 1024);
    Serve(payload);
  }

  // Every part by ranges with an ETag of its name and `version`; the first response of
  // `stalledPart` holds the connection three quarters of the way through.
  void Serve(const Payload& p, const std::string& version = "1") {
    server.Route("/eu/manifest_eu.json", [this, manifest = p.manifest](const Request&) {
      std::lock_guard<std::mutex> lock(requestsMutex);
      manifestAsked = true;
      return Reply{.body = manifest};
    });
    for (size_t i = 0; i < p.parts.size(); ++i) {
      const auto& [name, bytes] = p.parts[i];
      server.Route("/eu/" + name, [this, i, name, bytes, version](const Request& request) {
        Reply reply = RangeReply(request, bytes, "\"" + name + "-" + version + "\"");
        if (i == stalledPart && !stalled.exchange(true))
          reply.stallAfter = bytes.size() * 3 / 4;
        Record(i, request);
        return reply;
      });
    }
  }

  JobSettings Settings() {
    JobSettings s{Utf8ToWide(server.Url("/eu/manifest_eu.json")), Utf8ToWide(dest.string()), "",
                  GetParam().threads, GetParam().connections};
    s.continueJob = true;
    s.checkpointInterval = kInterval;
    return s;
  }

  uint64_t PartsBefore(size_t part) const {
    uint64_t bytes = 0;
    for (size_t i = 0; i < part; ++i)
      bytes += payload.parts[i].second.size();
    return bytes;
  }

  std::optional<Checkpoint> LeftCheckpoint() const {
    std::ifstream in(dest / kCheckpointFileName, std::ios::binary);
    if (!in)
      return std::nullopt;
    return DecodeCheckpoint(std::string(std::istreambuf_iterator<char>(in), {}));
  }

  void WriteCheckpoint(const Checkpoint& c) const {
    std::ofstream(dest / kCheckpointFileName, std::ios::binary | std::ios::trunc)
        << EncodeCheckpoint(c);
  }

  // The first regular file that `c` records as finished.
  std::string FirstFinishedFile(const Checkpoint& c) const {
    std::ifstream in(dest / kFinishedEntriesFileName, std::ios::binary);
    const std::string records(std::istreambuf_iterator<char>(in), {});
    const auto entries = ParseFinishedEntries(std::string_view(records).substr(
        0, static_cast<size_t>(std::min<uint64_t>(records.size(), c.entriesLength))));
    if (entries) {
      for (const FinishedEntry& e : *entries) {
        if (e.stamp.kind == DiskStamp::Kind::File && e.stamp.size > 0)
          return e.name;
      }
    }
    ADD_FAILURE() << "the checkpoint records no finished file";
    return "";
  }

  // The first run: cancelled once a checkpoint beyond the first part and a half was written,
  // while the stalled part holds the job.
  Checkpoint RunUntilCancelled() {
    JobStatus status;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      const uint64_t wanted = PartsBefore(1) + payload.parts[1].second.size() / 2;
      while (!done) {
        if (const auto c = LeftCheckpoint(); c && c->payload.payloadOffset >= wanted) {
          status.cancelRequested = true;
          client.abortRequested = true;
          return;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    RunJob(Settings(), client, status);
    done = true;
    watcher.join();
    EXPECT_EQ(status.result, JobResult::Cancelled) << status.errorText;
    const std::optional<Checkpoint> left = LeftCheckpoint();
    EXPECT_TRUE(left.has_value()) << "a cancel keeps the checkpoint";
    client.abortRequested = false;
    stalled = true;  // the next runs are not held, whether this one came to the stall or not
    return left.value_or(Checkpoint{});
  }

  // A run cancelled a little after `bytes` of the payload came: "cancelled", or how it ended.
  std::string RunCancelledAt(const JobSettings& settings, uint64_t bytes) {
    JobStatus status;
    std::atomic<bool> finished{false};
    std::thread canceller([&] {
      while (status.bytesDone.load() < bytes && !finished)
        std::this_thread::sleep_for(2ms);
      std::this_thread::sleep_for(50ms);  // for what came to be written
      status.cancelRequested = true;
      client.abortRequested = true;
    });
    RunJob(settings, client, status);
    finished = true;
    canceller.join();
    client.abortRequested = false;
    return status.result == JobResult::Cancelled ? "cancelled" : "ended: " + status.errorText;
  }

  // The next run; records which parts it asked for and how far the progress stood then. A
  // request of the cancelled run that the server takes only now comes before this run's
  // manifest, and is not counted.
  std::string RunAgain() {
    JobStatus status;
    {
      std::lock_guard<std::mutex> lock(requestsMutex);
      requested.clear();
      manifestAsked = false;
      recording = &status;
    }
    RunJob(Settings(), client, status);
    std::lock_guard<std::mutex> lock(requestsMutex);
    recording = nullptr;
    return status.result == JobResult::Succeeded ? "" : status.errorText;
  }

  // On the server's threads.
  void Record(size_t part, const Request& request) {
    std::lock_guard<std::mutex> lock(requestsMutex);
    if (recording != nullptr && manifestAsked) {
      requested.push_back(
          {part, request.Header("Range"), request.Header("If-Range"), recording->bytesDone.load()});
    }
  }

  bool StartedOver() const {
    return std::any_of(requested.begin(), requested.end(),
                       [](const PartRequest& r) { return r.part == 0; });
  }

  struct PartRequest {
    size_t part;
    std::string range;
    std::string ifRange;
    uint64_t progress;
  };

  TempDir temp;
  fs::path source = temp.path() / "source";
  fs::path dest = temp.path() / "dest";
  TestServer server{&SharedPki()};
  HttpClient client{
      {.extraCaFile = SharedPki().caFile, .timeouts = HttpTimeouts{.retryPause = 20ms}}};
  // Two files over many blocks and parts, so that most block boundaries fall in file data.
  Tree tree = {{"QLMRSetup.exe", NoiseBytes(3000, 1)},
               {"data/big.pak", NoiseBytes(700000, 2)},
               {"data/level.txt", TextBytes(400000, 3)},
               {"data/sub/readme.txt", "hello"}};
  Payload payload;
  // Read by the server's threads, also for a request a cancelled run left, while a test sets it.
  std::atomic<size_t> stalledPart{2};
  std::atomic<bool> stalled{false};
  JobStatus* recording = nullptr;  // the run whose part requests are recorded; requestsMutex
  std::atomic<bool> manifestAsked{false};
  std::mutex requestsMutex;
  std::vector<PartRequest> requested;
};

INSTANTIATE_TEST_SUITE_P(Stages, ContinuationTest,
                         ::testing::Values(Setup{1, 1}, Setup{3, 1}, Setup{3, 4}),
                         [](const auto& info) {
                           return "Threads" + std::to_string(info.param.threads) + "Connections" +
                                  std::to_string(info.param.connections);
                         });

TEST_P(ContinuationTest, ACancelledJobGoesOnWhereItStopped) {
  const Checkpoint left = RunUntilCancelled();
  ASSERT_GE(left.payload.part, 1u);
  ASSERT_EQ(RunAgain(), "");
  EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
  EXPECT_FALSE(fs::exists(dest / kCheckpointFileName)) << "removed once the job succeeded";

  // Nothing before the checkpoint was asked for again, the part begun was asked for from its
  // next byte, tied to its version, and the progress already stood there.
  ASSERT_FALSE(requested.empty());
  EXPECT_FALSE(StartedOver());
  EXPECT_EQ(requested.front().part, left.payload.part);
  EXPECT_GE(requested.front().progress, left.payload.payloadOffset);
  if (left.payload.partOffset > 0) {
    const uint64_t last = payload.parts[left.payload.part].second.size() - 1;
    EXPECT_EQ(requested.front().range,
              "bytes=" + std::to_string(left.payload.partOffset) + "-" + std::to_string(last));
    EXPECT_EQ(requested.front().ifRange, "\"" + payload.parts[left.payload.part].first + "-1\"");
  }
}

// A server that ignores Range answers with the whole part; the bytes before the position are
// read and dropped, and the result is the same.
TEST_P(ContinuationTest, AServerWithoutRangesIsReadUpToThePosition) {
  const Checkpoint left = RunUntilCancelled();
  for (size_t i = 0; i < payload.parts.size(); ++i) {
    const auto& [name, bytes] = payload.parts[i];
    server.Route("/eu/" + name, [this, i, name, bytes](const Request& request) {
      Record(i, request);
      return Reply{.body = bytes, .headers = {"ETag: \"" + name + "-1\""}};
    });
  }
  ASSERT_EQ(RunAgain(), "");
  EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
  EXPECT_FALSE(StartedOver());
  EXPECT_EQ(requested.front().part, left.payload.part);
}

struct Mismatch {
  std::string name;
  bool startsOver;
  std::string outcome;  // "" for success
};

class ContinuationMismatchTest : public ContinuationTest {
 protected:
  // What each case changes between the cancelled run and the next.
  void Apply(const std::string& name, const Checkpoint& left) {
    const fs::path begun = dest / left.tar.entryName;
    const fs::path checkpoint = dest / kCheckpointFileName;
    if (name == "ManifestChanged") {
      tree["data/big.pak"] = NoiseBytes(700000, 9);
      WriteTree(source, tree);
      payload = MakePayload(TarOf(source), 4, 32 * 1024);
      Serve(payload);
    } else if (name == "PartReplacedOnTheServer") {
      Serve(payload, "2");
    } else if (name == "FileBegunTruncated") {
      fs::resize_file(begun, left.tar.entryDone - 1);
    } else if (name == "FileBegunGrown") {
      std::ofstream(begun, std::ios::app) << "more than the checkpoint covers";
    } else if (name == "FileBegunReplacedByADirectory") {
      fs::remove(begun);
      fs::create_directory(begun);
    } else if (name == "FileBegunReplacedByALink") {
      fs::remove(begun);
      fs::create_symlink("/nonexistent/elsewhere", begun);
    } else if (name == "CheckpointTruncated") {
      fs::resize_file(checkpoint, fs::file_size(checkpoint) - 1);
    } else if (name == "CheckpointFlipped" || name == "CheckpointFromANewerProgram") {
      std::fstream file(checkpoint, std::ios::in | std::ios::out | std::ios::binary);
      // The version follows the 8-byte magic; byte 100 lies in the payload's position.
      file.seekp(name == "CheckpointFlipped" ? 100 : 8);
      file.put(name == "CheckpointFlipped" ? '\x5a' : static_cast<char>(kCheckpointVersion + 1));
    } else if (name == "NoCheckpointButFiles") {
      fs::remove(checkpoint);
    } else if (name == "FinishedFileRemoved") {
      fs::remove(dest / FirstFinishedFile(left));
    } else if (name == "FinishedFileRewrittenSameSize") {
      const fs::path finished = dest / FirstFinishedFile(left);
      const std::string changed(fs::file_size(finished), 'x');
      std::ofstream(finished, std::ios::binary | std::ios::trunc) << changed;
    } else if (name == "CheckpointNamesAnEntryOutside") {
      Checkpoint c = left;
      c.tar.entryName = "data/../../x";
      WriteCheckpoint(c);
    } else if (name == "PayloadDigestStateDamaged") {
      Checkpoint c = left;
      c.payload.archiveState[0] ^= 1;  // still a state, but not this payload's
      WriteCheckpoint(c);
    } else if (name == "LeftoverOfAnInterruptedCheckpointWrite") {
      std::ofstream(dest / (std::u16string(kCheckpointFileName) + u".new"), std::ios::binary)
          << "half a checkpoint";
    }
  }
};

TEST_P(ContinuationMismatchTest, EachStartsOverOrGoesOnCleanly) {
  const Mismatch cases[] = {
      {"ManifestChanged", true, ""},
      {"PartReplacedOnTheServer", true, ""},
      {"FileBegunTruncated", true, ""},
      {"FileBegunGrown", false, ""},
      // Started over, the job meets them as a fresh run would: a file cannot be made there.
      {"FileBegunReplacedByADirectory", true, "code 705"},
      {"FileBegunReplacedByALink", true, "code 705"},
      {"CheckpointTruncated", true, ""},
      {"CheckpointFlipped", true, ""},
      {"CheckpointFromANewerProgram", true, ""},
      {"NoCheckpointButFiles", true, ""},
      // Files finished before the checkpoint are checked too, by their size and time.
      {"FinishedFileRemoved", true, ""},
      {"FinishedFileRewrittenSameSize", true, ""},
      // A damaged checkpoint is a reason to start over, not a failure.
      {"CheckpointNamesAnEntryOutside", true, ""},
      // A digest that fails after going on ("code 604" here) gets one more run from the start.
      {"PayloadDigestStateDamaged", true, ""},
      {"LeftoverOfAnInterruptedCheckpointWrite", false, ""},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    tree = {{"QLMRSetup.exe", NoiseBytes(3000, 1)},
            {"data/big.pak", NoiseBytes(700000, 2)},
            {"data/level.txt", TextBytes(400000, 3)},
            {"data/sub/readme.txt", "hello"}};
    WriteTree(source, tree);
    payload = MakePayload(TarOf(source), 4, 32 * 1024);
    stalled = false;
    Serve(payload);
    const Checkpoint left = RunUntilCancelled();
    ASSERT_GE(left.payload.part, 1u);
    ASSERT_EQ(left.tar.at, TarResumePoint::At::FileData);
    Apply(c.name, left);

    EXPECT_EQ(RunAgain(), c.outcome);
    EXPECT_EQ(StartedOver(), c.startsOver);
    if (c.outcome.empty()) {
      EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
    } else {
      EXPECT_FALSE(fs::exists(dest / kCheckpointFileName)) << "a failure that is not the "
                                                              "network's leaves no checkpoint";
    }
  }
}

// A run of another kind into the same folder, cut short before its first checkpoint: the
// checkpoint it did not use is gone by then, so the next continuing run starts over instead of
// going on past files that run truncated.
TEST_P(ContinuationMismatchTest, ARunOfAnotherKindInBetweenLeavesNoCheckpointBehind) {
  for (const std::string middle : {"WithoutContinuation", "AnotherManifest"}) {
    SCOPED_TRACE(middle);
    fs::remove_all(dest);
    stalled = false;
    Serve(payload);
    const Checkpoint left = RunUntilCancelled();
    ASSERT_GE(left.payload.part, 1u);

    // Held in its second part, then cancelled: it wrote its first files, and no checkpoint of
    // its own.
    JobSettings settings = Settings();
    settings.checkpointInterval = UINT64_MAX / 2;
    settings.checkpointPeriod = 24h;
    stalledPart = 1;
    stalled = false;
    if (middle == "WithoutContinuation") {
      settings.continueJob = false;
      Serve(payload);
    } else {
      Tree changed = tree;
      changed["data/big.pak"] = NoiseBytes(700000, 7);
      WriteTree(temp.path() / "other", changed);
      Serve(MakePayload(TarOf(temp.path() / "other"), 4, 32 * 1024));
    }
    EXPECT_EQ(RunCancelledAt(settings, PartsBefore(1)), "cancelled");
    stalledPart = 2;
    EXPECT_FALSE(fs::exists(dest / kCheckpointFileName)) << "the earlier run's checkpoint stayed";

    Serve(payload);
    stalled = true;
    EXPECT_EQ(RunAgain(), "");
    EXPECT_TRUE(StartedOver());
    EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
  }
}

// While one job holds the folder, a second is refused before it reads or writes anything there.
TEST_P(ContinuationMismatchTest, ASecondJobIntoAFolderInUseIsRefused) {
  const Checkpoint left = RunUntilCancelled();
  const std::optional<Checkpoint> before = LeftCheckpoint();
  {
    const os::DestinationLock otherJob(Utf8ToWide(dest.string()));
    for (const bool continueJob : {true, false}) {
      JobSettings settings = Settings();
      settings.continueJob = continueJob;
      JobStatus status;
      RunJob(settings, client, status);
      EXPECT_EQ(status.result, JobResult::Failed);
      EXPECT_EQ(status.errorText, "code 715");
      EXPECT_EQ(LeftCheckpoint(), before) << "the other job's checkpoint was touched";
    }
  }
  // Once it is let go, the folder is free again and the job goes on.
  EXPECT_FALSE(fs::exists(dest / os::kDestinationLockName));
  EXPECT_EQ(RunAgain(), "");
  EXPECT_FALSE(StartedOver());
  EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
}

// A checkpoint that cannot be written (here: something in the way of its new file) does not
// fail the job; the last one written stays for the next run.
TEST_P(ContinuationMismatchTest, ACheckpointThatCannotBeWrittenIsPassedOver) {
  const fs::path obstacle = dest / (std::u16string(kCheckpointFileName) + u".new");
  JobSettings settings = Settings();
  std::atomic<int> written{0};
  settings.checkpointSeam = [&](CheckpointStep step) {
    if (step == CheckpointStep::CheckpointWritten && ++written == 1)
      fs::create_directory(obstacle);
  };
  EXPECT_EQ(RunCancelledAt(settings, PartsBefore(2)), "cancelled");
  stalled = true;
  EXPECT_EQ(written.load(), 1);
  const std::optional<Checkpoint> left = LeftCheckpoint();
  ASSERT_TRUE(left.has_value()) << "the last checkpoint written was not kept";
  EXPECT_LT(left->payload.payloadOffset, PartsBefore(2));

  // Still in the way: the job goes on from the first checkpoint, and completes.
  EXPECT_EQ(RunAgain(), "");
  ASSERT_FALSE(requested.empty());
  EXPECT_EQ(requested.front().part, left->payload.part);
  EXPECT_GE(requested.front().progress, left->payload.payloadOffset) << "it started over";
  fs::remove(obstacle);
  EXPECT_TRUE(ReadTree(dest) == ReadTree(source)) << "the tree differs from the source";
}

// The rules the table checks sit above the block readers, which ContinuationTest runs in every
// setting: one setting does here.
INSTANTIATE_TEST_SUITE_P(Stages, ContinuationMismatchTest, ::testing::Values(Setup{3, 1}),
                         [](const auto& info) {
                           return "Threads" + std::to_string(info.param.threads);
                         });

}  // namespace
}  // namespace qlmrdl
