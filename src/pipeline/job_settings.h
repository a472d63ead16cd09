// Everything one job is run with: filled by the window's built-in configuration or by
// qlmr-fetch's command line, and handed whole to the job; `http` builds its HTTP client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ecdsa_p256.h"
#include "net/http_settings.h"
#include "pipeline/checkpoint_schedule.h"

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
  // Other bases the parts are served from, beside the manifest's own and its mirrors.
  std::vector<std::u16string> mirrors = {};
  // The publisher's keys: with any set, the manifest must carry a signature by one of them.
  std::vector<EcdsaP256PublicKey> trustedKeys = {};
  // Keeps a checkpoint in the destination while the job runs, and goes on from one an earlier
  // run left there for the same manifest; a cancel keeps it for the next run.
  bool continueJob = false;
  uint64_t checkpointInterval = kCheckpointInterval;  // payload bytes between checkpoints
  std::chrono::milliseconds checkpointPeriod = kCheckpointPeriod;  // or this long
  CheckpointSeam checkpointSeam = nullptr;  // tests only: called at each step of one
  HttpSettings http = {};
};

}  // namespace qlmrdl
