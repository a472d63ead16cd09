// What the window owns for the length of the program: the settings, the one HTTP client, the
// job status and the worker thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "app/config.h"
#include "net/http_client.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

struct Application {
  // "code 301" when the HTTP client cannot be set up.
  Application(const DownloaderConfig& config, const std::string& extraCaFile,
              const std::string& expectedManifestSha256)
      : config(config),
        client(config.allowPlainHttp, extraCaFile, {}, config.resumeTransfers),
        expectedManifestSha256(expectedManifestSha256) {}

  const DownloaderConfig config;
  HttpClient client;
  JobStatus jobStatus;
  const std::string expectedManifestSha256;
  std::thread worker;
};

// The worker thread's body: runs the job, records its outcome, then calls `postCompletion`
// once (which hands the completion to the window's thread). Runs on the worker thread.
void RunWorker(Application& app, const std::function<void()>& postCompletion);

}  // namespace qlmrdl
