/*
 * Turns the application's fixed settings into one job and runs it on the calling thread.
 */
#include "app/application.h"

#include "pipeline/pipeline.h"

namespace qlmrdl {

void RunWorker(Application& app, const std::function<void()>& postCompletion) {
  JobSettings settings{app.config.manifestUrl, app.config.destinationDir,
                       app.expectedManifestSha256};
  settings.connections = app.config.connections;
  settings.continueJob = app.config.continueJobs;
  settings.trustedKeys = app.trustedKeys;
  RunJob(settings, app.client, app.jobStatus);
  // Comes last, so the receiver finds the job already over.
  postCompletion();
}

}  // namespace qlmrdl
