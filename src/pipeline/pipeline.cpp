#include "pipeline/pipeline.h"

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "codec/lzms_block_reader.h"
#include "core/errors.h"
#include "crypto/sha256.h"
#include "extract/tar_extractor.h"
#include "manifest/manifest.h"
#include "manifest/manifest_signature.h"
#include "os/destination_lock.h"
#include "os/disk_space.h"
#include "pipeline/checkpoint.h"
#include "pipeline/parallel_block_reader.h"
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
    if (std::string_view(e.what()) == "code 310" || std::string_view(e.what()) == "code 312")
      ThrowError("code 113");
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
        manifestSha256_(std::move(manifestSha256)) {}

  void Run() {
    // Nothing is made before the free space is known to suffice, not even the destination;
    // with a checkpoint that this run would go on from, only what is left is needed.
    CheckpointFile checkpoints(settings_.destinationDir);
    std::optional<Checkpoint> resume = LoadUsable(checkpoints);
    CheckFreeSpace(resume ? resume->extractedBytes : 0);

    const os::DestinationLock lock(MakeDestination(settings_.destinationDir));
    // Read again now that no other job can change it.
    resume = LoadUsable(checkpoints);
    std::string entriesBefore;
    if (resume) {
      if (std::optional<std::string> entries = checkpoints.LoadEntries(*resume))
        entriesBefore = std::move(*entries);
      else
        resume.reset();
    }
    // A checkpoint this run does not go on from must not outlive its first write: after this
    // run has changed the files, it would no longer describe them.
    if (!resume && !checkpoints.Remove())
      ThrowError("failed to remove the checkpoint an earlier run left");
    if (!settings_.continueJob) {
      RunStages(nullptr, {}, nullptr);
      return;
    }
    try {
      try {
        RunStages(resume ? &*resume : nullptr, entriesBefore, &checkpoints);
      } catch (const CannotContinue&) {
        if (!resume)
          throw;
        StartOver(checkpoints);
      } catch (const DlException& e) {
        // A digest that fails after going on may come from what the earlier run left: once
        // more from the start, before the user is told.
        const std::string_view text = e.what();
        if (!resume || (text != "code 603" && text != "code 604"))
          throw;
        StartOver(checkpoints);
      }
    } catch (...) {
      if (!KeepsCheckpoint(std::current_exception()))
        checkpoints.Remove();
      throw;
    }
    checkpoints.Remove();
  }

 private:
  // The checkpoint when it belongs to this manifest; of another, nothing is used.
  std::optional<Checkpoint> LoadUsable(CheckpointFile& checkpoints) const {
    if (!settings_.continueJob)
      return std::nullopt;
    std::optional<Checkpoint> checkpoint = checkpoints.Load();
    if (!checkpoint || checkpoint->manifestSha256 != manifestSha256_)
      return std::nullopt;
    return checkpoint;
  }

  // Never mixed: what was left is not what this run would go on from.
  void StartOver(CheckpointFile& checkpoints) {
    if (!checkpoints.Remove())
      ThrowError("failed to remove the checkpoint an earlier run left");
    jobStatus_.bytesDone.store(0);
    RunStages(nullptr, {}, &checkpoints);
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

  // One streaming pass, from the start or from `resume` (with `entriesBefore`, the entries it
  // records as finished); checkpoints go to `checkpoints` when it is set.
  void RunStages(const Checkpoint* resume, std::string_view entriesBefore,
                 CheckpointFile* checkpoints) {
    CheckFreeSpace(resume ? resume->extractedBytes : 0);
    jobStatus_.phase = JobPhase::Transferring;

    // The extractor reads whichever block reader is built below, and counts what it read.
    uint64_t extracted = resume ? resume->extractedBytes : 0;
    ByteSource readBlocks;
    ByteLender lendBlocks;
    TarExtractor extractor(
        [&](uint8_t* b, uint64_t n) {
          const uint64_t got = readBlocks(b, n);
          extracted += got;
          return got;
        },
        settings_.destinationDir, jobStatus_.cancelRequested);
    extractor.LendFrom([&](uint64_t most) {
      const std::span<const uint8_t> lent = lendBlocks(most);
      extracted += lent.size();
      return lent;
    });
    if (resume) {
      CheckFinished(extractor, entriesBefore);
      extractor.ResumeAt(resume->tar);
    }

    // Built in this order as locals, so that each stage outlives the one reading from it and
    // they are torn down in reverse, on return and on unwinding alike.
    std::stop_source stopDownloads;
    PartStream parts(client_, BaseUrl(settings_.manifestUrl), manifest_.parts,
                     manifest_.archiveSha256, jobStatus_, stopDownloads.get_token(),
                     settings_.connections, checkpoints != nullptr);
    if (resume)
      parts.ContinueFrom(resume->payload);
    const ByteSource partSource = [&parts](uint8_t* b, uint64_t n) { return parts.Read(b, n); };
    const uint32_t largestBlockSize = resume ? resume->largestBlockSize : 0;

    std::optional<CheckpointRecorder> recorder;
    const auto startRecording = [&](uint32_t largest) {
      if (checkpoints == nullptr)
        return;
      Checkpoint base = resume ? *resume : Checkpoint{};
      base.manifestSha256 = manifestSha256_;
      base.largestBlockSize = largest;
      recorder.emplace(*checkpoints, std::move(base), entriesBefore, extractor,
                       settings_.checkpointInterval, settings_.checkpointPeriod,
                       settings_.checkpointSeam);
    };
    if (checkpoints != nullptr) {
      extractor.OnEntryDone([&recorder](const std::string& name, const DiskStamp& stamp) {
        if (recorder)
          recorder->EntryDone({name, stamp});
      });
    }
    if (settings_.decodeThreads == 1) {
      std::optional<LzmsBlockReader> blocks;
      if (resume)
        blocks.emplace(partSource, largestBlockSize, &jobStatus_.cancelRequested);
      else
        blocks.emplace(partSource, &jobStatus_.cancelRequested);
      startRecording(blocks->largestBlockSize());
      if (recorder) {
        blocks->OnBlockBoundary([&] { recorder->AtBlockBoundary(parts.Position(), extracted); });
      }
      Extract(*blocks, extractor, readBlocks, lendBlocks);
    } else {
      const unsigned threads = settings_.decodeThreads != 0
                                   ? settings_.decodeThreads
                                   : std::max(1u, std::thread::hardware_concurrency());
      std::function<PayloadPosition()> position;
      if (checkpoints != nullptr)
        position = [&parts] { return parts.Position(); };
      ParallelBlockReader blocks(partSource, stopDownloads, jobStatus_.cancelRequested, threads,
                                 StartThread, largestBlockSize, std::move(position));
      startRecording(blocks.largestBlockSize());
      if (recorder) {
        blocks.OnBlockBoundary(
            [&](const PayloadPosition& at) { recorder->AtBlockBoundary(at, extracted); });
      }
      Extract(blocks, extractor, readBlocks, lendBlocks);
    }
    // What came after the last checkpoint reaches the storage before the checkpoint goes and
    // the job is reported done: a power cut just after "completed" leaves the whole tree.
    if (recorder)
      recorder->Finish();
    if (checkpoints != nullptr)
      extractor.MakeDurable();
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

  // File data goes from the decoded blocks straight to the disk.
  template <typename BlockReader>
  static void Extract(BlockReader& blocks, TarExtractor& extractor, ByteSource& readBlocks,
                      ByteLender& lendBlocks) {
    readBlocks = [&blocks](uint8_t* b, uint64_t n) { return blocks.Read(b, n); };
    lendBlocks = [&blocks](uint64_t most) { return blocks.Lend(most); };
    extractor.Run();
    // The archive usually carries more after its first zero block, and the last part's digest
    // and the whole payload's are checked only when the stream is read to its end.
    uint8_t drain[4096];
    while (readBlocks(drain, sizeof drain) != 0) {
    }
  }

  const JobSettings& settings_;
  HttpClient& client_;
  JobStatus& jobStatus_;
  const Manifest& manifest_;
  const std::string manifestSha256_;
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
    ThrowError("code 112");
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
    const std::string_view text = e.what();
    return text.starts_with("code 3") && text.size() == 8;
  } catch (...) {
    return false;
  }
}

void RunJob(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus) {
  JobResult result = JobResult::Succeeded;
  std::string errorText, errorDetail;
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
  jobStatus.errorDetail = std::move(errorDetail);
}

}  // namespace qlmrdl
