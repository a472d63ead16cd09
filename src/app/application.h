// What the window owns for the length of the program: the settings, the one HTTP client, the
// job status and the worker thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "crypto/ecdsa_p256.h"
#include "net/http_client.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

// What the build fixes besides the configuration: whom the program trusts.
struct BuildSettings {
  std::string extraCaFile;             // a CA trusted besides the system's; empty as shipped
  std::string expectedManifestSha256;  // empty: the manifest text is not pinned
  std::string manifestKeys;  // the publisher's public keys, ';'-separated; empty: unsigned
};

struct Application {
  // "code 301" when the HTTP client cannot be set up, "code 113" when a built-in key is not one.
  Application(const DownloaderConfig& config, const BuildSettings& build)
      : config(config),
        client(config.allowPlainHttp, build.extraCaFile, {}, config.resumeTransfers),
        expectedManifestSha256(build.expectedManifestSha256),
        trustedKeys(ParsePublicKeys(build.manifestKeys)) {}

  const DownloaderConfig config;
  HttpClient client;
  JobStatus jobStatus;
  const std::string expectedManifestSha256;
  const std::vector<EcdsaP256PublicKey> trustedKeys;
  std::thread worker;
};

// The worker thread's body: runs the job, records its outcome, then calls `postCompletion`
// once (which hands the completion to the window's thread). Runs on the worker thread.
void RunWorker(Application& app, const std::function<void()>& postCompletion);

}  // namespace qlmrdl
