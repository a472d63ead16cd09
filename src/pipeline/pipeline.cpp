#include "pipeline/pipeline.h"

#include <algorithm>
#include <optional>
#include <stop_token>
#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "extract/tar_extractor.h"
#include "manifest/manifest.h"
#include "manifest/manifest_signature.h"
#include "os/destination_lock.h"
#include "os/disk_space.h"
#include "pipeline/checkpoint.h"
#include "pipeline/decoded_stream.h"
#include "pipeline/part_stream.h"

namespace qlmrdl {

std::u16string BaseUrl(const std::u16string& manifestUrl) {
  const size_t slash = manifestUrl.rfind(u'/');
  if (slash == std::u16string::npos)
    return manifestUrl;
  return manifestUrl.substr(0, slash + 1);
}

namespace {

// Before a byte of the manifest is read: a signature that is not there (any status outside
// 2xx) or far too large counts as a wrong one. Failures to reach the server keep their codes.
void CheckSignature(const JobSettings& settings, HttpClient& client,
                    const std::string& manifestText) {
  std::string signature;
  try {
    signature = client.FetchToMemory(SignatureUrl(settings.manifestUrl), kMaxSignatureSize);
  } catch (const DlException& e) {
    if (e.code() == ErrorCode::kStatusNotSuccess || e.code() == ErrorCode::kBodyTooLarge)
      ThrowError(ErrorCode::kNotSignedByPublisher);
    throw;
  }
  CheckManifestSignature(manifestText, signature, settings.trustedKeys);
}

class Job {
 public:
  Job(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus,
      const Manifest& manifest, std::string manifestSha256)
      : settings_(settings),
        client_(client),
        jobStatus_(jobStatus),
        manifest_(manifest),
        manifestSha256_(std::move(manifestSha256)),
        checkpoints_(settings.destinationDir) {
    // Only with another host beside the manifest's own does a host pool take part.
    std::vector<std::u16string> hosts = JobHosts(BaseUrl(settings_.manifestUrl), settings_.mirrors,
                                                 manifest_.mirrors, settings_.http.allowPlainHttp);
    if (hosts.size() > 1)
      hosts_ = std::make_shared<HostPool>(std::move(hosts), settings_.http.timeouts);
  }

  void Run() {
    // Nothing is made before the free space is known to suffice, not even the destination;
    // with a checkpoint that this run would go on from, only what is left is needed.
    std::optional<Checkpoint> resume = LoadUsable();
    CheckFreeSpace(resume ? resume->extractedBytes : 0);
    CheckWritable();
    std::string entriesBefore;
    if (resume) {
      // Read again once no other job can change it.
      Hold();
      resume = LoadUsable();
      if (resume) {
        if (std::optional<std::string> entries = checkpoints_.LoadEntries(*resume))
          entriesBefore = std::move(*entries);
        else
          resume.reset();
      }
    }
    if (!settings_.continueJob) {
      RunStages(nullptr, {});
      return;
    }
    try {
      try {
        RunStages(resume ? &*resume : nullptr, entriesBefore);
      } catch (const CannotContinue&) {
        if (!resume)
          throw;
        StartOver();
      } catch (const DlException& e) {
        // A digest that fails after going on may come from what the earlier run left: once
        // more from the start, before the user is told.
        if (!resume || (e.code() != ErrorCode::kPartDigestMismatch &&
                        e.code() != ErrorCode::kArchiveDigestMismatch)) {
          throw;
        }
        StartOver();
      }
    } catch (...) {
      // A run that never held the destination changed nothing there.
      if (lock_ && !KeepsCheckpoint(std::current_exception()))
        checkpoints_.Remove();
      throw;
    }
    checkpoints_.Remove();
  }

 private:
  // The checkpoint when it belongs to this manifest; of another, nothing is used.
  std::optional<Checkpoint> LoadUsable() {
    if (!settings_.continueJob)
      return std::nullopt;
    std::optional<Checkpoint> checkpoint = checkpoints_.Load();
    if (!checkpoint || checkpoint->manifestSha256 != manifestSha256_)
      return std::nullopt;
    return checkpoint;
  }

  // Makes the destination and holds it against other jobs, once, just before the first thing
  // is written there (or a checkpoint read there for good).
  void Hold() {
    if (!lock_)
      lock_.emplace(MakeDestination(settings_.destinationDir));
  }

  // Never mixed: what was left is not what this run would go on from.
  void StartOver() {
    DropProgress();
    RunStages(nullptr, {});
  }

  // Before a pass from the start: a checkpoint of what came before must not outlive it.
  void DropProgress() {
    if (!checkpoints_.Remove())
      ThrowError("failed to remove the checkpoint an earlier run left");
    jobStatus_.bytesDone.store(0);
  }

  void CheckFreeSpace(uint64_t alreadyExtracted) const {
    if (manifest_.totalUncompressedSize == 0)
      return;
    const uint64_t needed = manifest_.totalUncompressedSize -
                            std::min(manifest_.totalUncompressedSize, alreadyExtracted);
    const uint64_t free = os::FreeBytesAt(settings_.destinationDir);
    if (free < needed)
      ThrowDiskFull(needed, free);
  }

  // Before the first part is asked for, and without making the destination yet: a small file
  // made and removed there, or where the folder would be made.
  void CheckWritable() {
    if (const uint32_t failure = os::ProbeWriteAt(settings_.destinationDir); failure != 0) {
      throw DlException(ErrorCode::kDestinationNotWritable,
                        WideToUtf8(settings_.destinationDir) + ": " + DescribeSystemError(failure));
    }
    largestFile_ = os::LargestFileAt(settings_.destinationDir);
  }

  // A part whose digest failed from one host while another may have the right copy: its bytes
  // went downstream already, so every byte is fetched and written again from the start, with
  // that host never asked for that part again. Bounded: each time one more host is distrusted.
  void RunStages(const Checkpoint* resume, std::string_view entriesBefore) {
    for (;;) {
      try {
        RunStagesOnce(resume, entriesBefore);
        return;
      } catch (const DlException& e) {
        if (e.code() != ErrorCode::kPartDigestMismatch || !hosts_ || !hosts_->TakeStartOver())
          throw;
      }
      DropProgress();
      resume = nullptr;
      entriesBefore = {};
    }
  }

  // One streaming pass, from the start or from `resume` (with `entriesBefore`, the entries it
  // records as finished). Each stage is built on the one below it, in the order the data flows,
  // and torn down in reverse, on return and on unwinding alike.
  void RunStagesOnce(const Checkpoint* resume, std::string_view entriesBefore) {
    CheckFreeSpace(resume ? resume->extractedBytes : 0);
    jobStatus_.phase = JobPhase::Transferring;
    const bool recording = settings_.continueJob;

    std::stop_source stopDownloads;
    PartStream parts(client_, BaseUrl(settings_.manifestUrl), manifest_.parts,
                     manifest_.archiveSha256, jobStatus_, stopDownloads.get_token(),
                     settings_.connections, recording, hosts_);
    if (resume)
      parts.ContinueFrom(resume->payload);

    std::optional<DecodeResume> decodeResume;
    if (resume)
      decodeResume = DecodeResume{resume->largestBlockSize, resume->extractedBytes};
    DecodedStream blocks(parts, settings_.decodeThreads, stopDownloads, jobStatus_.cancelRequested,
                         decodeResume, recording);

    // The stream header has passed: only now is anything made in the destination. A
    // checkpoint this run does not go on from must not outlive its first write there: after
    // this run has changed the files, it would no longer describe them.
    Hold();
    if (!resume && !checkpoints_.Remove())
      ThrowError("failed to remove the checkpoint an earlier run left");
    TarExtractor extractor([&blocks](uint8_t* b, uint64_t n) { return blocks.Read(b, n); },
                           settings_.destinationDir, jobStatus_.cancelRequested);
    extractor.LimitFileSize(largestFile_);
    extractor.LendFrom([&blocks](uint64_t most) { return blocks.Lend(most); });
    if (resume) {
      CheckFinished(extractor, entriesBefore);
      extractor.ResumeAt(resume->tar);
    }

    std::optional<CheckpointRecorder> recorder;
    if (recording) {
      Checkpoint base = resume ? *resume : Checkpoint{};
      base.manifestSha256 = manifestSha256_;
      base.largestBlockSize = blocks.largestBlockSize();
      recorder.emplace(checkpoints_, std::move(base), entriesBefore, extractor,
                       settings_.checkpointInterval, settings_.checkpointPeriod,
                       settings_.checkpointSeam);
      extractor.OnEntryDone([&recorder](const std::string& name, const DiskStamp& stamp) {
        recorder->EntryDone({name, stamp});
      });
      blocks.OnBlockBoundary([&recorder](const PayloadPosition& at, uint64_t handedOut) {
        recorder->AtBlockBoundary(at, handedOut);
      });
    }

    extractor.Run();
    // The archive usually carries more after its first zero block, and the last part's digest
    // and the whole payload's are checked only when the stream is read to its end.
    uint8_t drain[4096];
    while (blocks.Read(drain, sizeof drain) != 0) {
    }
    // What came after the last checkpoint reaches the storage before the checkpoint goes and
    // the job is reported done: a power cut just after "completed" leaves the whole tree.
    if (recorder) {
      recorder->Finish();
      extractor.MakeDurable();
    }
  }

  // Every entry the checkpoint records as finished is still there as it was left; where a name
  // came more than once, as the last one left it.
  static void CheckFinished(TarExtractor& extractor, std::string_view entriesBefore) {
    std::optional<std::vector<FinishedEntry>> entries = ParseFinishedEntries(entriesBefore);
    if (!entries)
      throw CannotContinue("the record of finished entries is damaged");
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < entries->size(); ++i)
      last[(*entries)[i].name] = i;
    for (size_t i = 0; i < entries->size(); ++i) {
      const FinishedEntry& entry = (*entries)[i];
      if (last[entry.name] == i)
        extractor.CheckFinished(entry.name, entry.stamp);
    }
  }

  const JobSettings& settings_;
  HttpClient& client_;
  JobStatus& jobStatus_;
  const Manifest& manifest_;
  const std::string manifestSha256_;
  CheckpointFile checkpoints_;
  std::shared_ptr<HostPool> hosts_;          // with mirrors only
  std::optional<os::DestinationLock> lock_;  // once something is made in the destination
  uint64_t largestFile_ = UINT64_MAX;        // in one file, on the destination's file system
};

}  // namespace

void RunPipeline(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus) {
  jobStatus.phase = JobPhase::Connecting;
  const std::string manifestText = client.FetchToMemory(settings.manifestUrl);
  if (!settings.trustedKeys.empty())
    CheckSignature(settings, client, manifestText);
  const std::string manifestSha256 = Sha256Hasher::DigestHex(manifestText);
  if (!settings.expectedManifestSha256.empty() &&
      !SameDigest(manifestSha256, settings.expectedManifestSha256)) {
    ThrowError(ErrorCode::kManifestDigestMismatch);
  }
  const Manifest manifest = ParseManifest(manifestText);
  jobStatus.bytesTotal = manifest.totalCompressedSize;
  Job(settings, client, jobStatus, manifest, manifestSha256).Run();
  jobStatus.phase = JobPhase::Finished;
}

// After any other failure, the checkpoint goes, and the next run starts over.
bool KeepsCheckpoint(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledException&) {
    return true;
  } catch (const DiskFullException&) {
    return true;
  } catch (const FileInUseException&) {
    return true;
  } catch (const DlException& e) {
    return ErrorSubsystem(e.code()) == "HTTP";
  } catch (...) {
    return false;
  }
}

void RunJob(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus) {
  JobResult result = JobResult::Succeeded;
  std::string errorText, errorDetail;
  ErrorCode errorCode = ErrorCode::kNone;
  try {
    RunPipeline(settings, client, jobStatus);
  } catch (const CancelledException&) {
    result = JobResult::Cancelled;
  } catch (const DiskFullException& e) {
    result = JobResult::DiskFull;
    jobStatus.requiredBytes = e.requiredBytes;
    jobStatus.availableBytes = e.availableBytes;
  } catch (const DlException& e) {
    result = JobResult::Failed;
    errorText = e.what();
    errorCode = e.code();
    errorDetail = e.detail();
  } catch (const std::exception& e) {
    result = JobResult::Failed;
    errorText = e.what();
  } catch (...) {
    result = JobResult::Failed;
    errorText = "unknown error";
  }
  jobStatus.result = result;
  jobStatus.errorText = std::move(errorText);
  jobStatus.errorCode = errorCode;
  jobStatus.errorDetail = std::move(errorDetail);
}

}  // namespace qlmrdl
