// What the window owns for the length of the program: the settings, the one HTTP client, the
// job status and the worker thread.
#pragma once

#include <functional>
#include <thread>

#include "app/config.h"
#include "net/http_client.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

struct Application {
  // "code 301" when the HTTP client cannot be set up.
  explicit Application(const DownloaderConfig& config) : config(config), client(config.job.http) {}

  const DownloaderConfig config;
  HttpClient client;
  JobStatus jobStatus;
  std::thread worker;
};

// The worker thread's body: runs the job, records its outcome, then calls `postCompletion`
// once (which hands the completion to the window's thread). Runs on the worker thread.
void RunWorker(Application& app, const std::function<void()>& postCompletion);

}  // namespace qlmrdl
