#include "pipeline/pipeline.h"

#include <algorithm>
#include <stop_token>
#include <thread>

#include "codec/lzms_block_reader.h"
#include "core/errors.h"
#include "crypto/sha256.h"
#include "extract/tar_extractor.h"
#include "manifest/manifest.h"
#include "manifest/manifest_signature.h"
#include "os/disk_space.h"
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

// File data goes from the decoded blocks straight to the disk.
template <typename BlockReader>
void ExtractAndDrain(BlockReader& blocks, const JobSettings& settings, JobStatus& jobStatus) {
  const ByteSource tarStream = [&blocks](uint8_t* b, uint64_t n) { return blocks.Read(b, n); };
  TarExtractor extractor(tarStream, settings.destinationDir, jobStatus.cancelRequested);
  extractor.LendFrom([&blocks](uint64_t most) { return blocks.Lend(most); });
  extractor.Run();
  // The archive usually carries more after its first zero block, and the last part's digest
  // and the whole payload's are checked only when the stream is read to its end.
  uint8_t drain[4096];
  while (tarStream(drain, sizeof drain) != 0) {
  }
}

}  // namespace

void RunPipeline(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus) {
  jobStatus.phase = JobPhase::Connecting;
  const std::string manifestText = client.FetchToMemory(settings.manifestUrl);
  if (!settings.trustedKeys.empty())
    CheckSignature(settings, client, manifestText);
  if (!settings.expectedManifestSha256.empty()) {
    Sha256Hasher hasher;
    hasher.Update(reinterpret_cast<const uint8_t*>(manifestText.data()), manifestText.size());
    if (!SameDigest(hasher.FinishHex(), settings.expectedManifestSha256))
      ThrowError("code 112");
  }
  Manifest manifest = ParseManifest(manifestText);
  jobStatus.bytesTotal = manifest.totalCompressedSize;

  if (manifest.totalUncompressedSize != 0) {
    const uint64_t free = os::FreeBytesAt(settings.destinationDir);
    if (free < manifest.totalUncompressedSize)
      ThrowDiskFull(manifest.totalUncompressedSize, free);
  }
  jobStatus.phase = JobPhase::Transferring;

  // Built in this order as locals, so that each stage outlives the one reading from it and
  // they are torn down in reverse, on return and on unwinding alike.
  std::stop_source stopDownloads;
  PartStream parts(client, BaseUrl(settings.manifestUrl), std::move(manifest.parts),
                   manifest.archiveSha256, jobStatus, stopDownloads.get_token(),
                   settings.connections);
  const ByteSource partSource = [&parts](uint8_t* b, uint64_t n) { return parts.Read(b, n); };
  if (settings.decodeThreads == 1) {
    LzmsBlockReader blocks(partSource, &jobStatus.cancelRequested);
    ExtractAndDrain(blocks, settings, jobStatus);
  } else {
    const unsigned threads = settings.decodeThreads != 0
                                 ? settings.decodeThreads
                                 : std::max(1u, std::thread::hardware_concurrency());
    ParallelBlockReader blocks(partSource, stopDownloads, jobStatus.cancelRequested, threads);
    ExtractAndDrain(blocks, settings, jobStatus);
  }
  jobStatus.phase = JobPhase::Finished;
}

void RunJob(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus) {
  JobResult result = JobResult::Succeeded;
  std::string errorText;
  try {
    RunPipeline(settings, client, jobStatus);
  } catch (const CancelledException&) {
    result = JobResult::Cancelled;
  } catch (const DiskFullException& e) {
    result = JobResult::DiskFull;
    jobStatus.requiredBytes = e.requiredBytes;
    jobStatus.availableBytes = e.availableBytes;
  } catch (const std::exception& e) {
    result = JobResult::Failed;
    errorText = e.what();
  } catch (...) {
    result = JobResult::Failed;
    errorText = "unknown error";
  }
  jobStatus.result = result;
  jobStatus.errorText = std::move(errorText);
}

}  // namespace qlmrdl
