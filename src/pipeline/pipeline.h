// The worker's one job: manifest, disk-space check, then download, verification,
// decompression and extraction in a single streaming pass.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "crypto/ecdsa_p256.h"
#include "net/http_client.h"
#include "pipeline/checkpoint.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

struct JobSettings {
  std::u16string manifestUrl;
  std::u16string destinationDir;       // a full path
  std::string expectedManifestSha256;  // empty: the manifest text is not pinned
  // Threads that decode blocks while the next ones download: 0 for one per hardware thread;
  // 1 runs the whole job on the calling thread, one stage after the other.
  unsigned decodeThreads = 0;
  // Connections each part is fetched over at once, as ranges; 1 fetches it with one GET.
  unsigned connections = 1;
  // The publisher's keys: with any set, the manifest must carry a signature by one of them.
  std::vector<EcdsaP256PublicKey> trustedKeys = {};
  // Keeps a checkpoint in the destination while the job runs, and goes on from one an earlier
  // run left there for the same manifest; a cancel keeps it for the next run.
  bool continueJob = false;
  uint64_t checkpointInterval = kCheckpointInterval;  // payload bytes between checkpoints
  std::chrono::milliseconds checkpointPeriod = kCheckpointPeriod;  // or this long
  CheckpointSeam checkpointSeam = nullptr;  // tests only: called at each step of one
};

// Returns when everything was downloaded, verified and extracted; throws DlException,
// CancelledException or DiskFullException otherwise. Worker thread only.
void RunPipeline(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus);

// The manifest URL up to and including its last "/"; the whole URL when there is none.
std::u16string BaseUrl(const std::u16string& manifestUrl);

// Whether a job with checkpoints that ended in `failure` keeps its checkpoint: for a failure the
// next run can get past by going on (the network, a full disk, a file another program held, a
// cancel).
bool KeepsCheckpoint(const std::exception_ptr& failure);

// Runs the pipeline and records how it ended in the job status's outcome fields.
void RunJob(const JobSettings& settings, HttpClient& client, JobStatus& jobStatus);

}  // namespace qlmrdl
