#include "app/application.h"

#include "pipeline/pipeline.h"

namespace qlmrdl {

void RunWorker(Application& app, const std::function<void()>& postCompletion) {
  RunJob(app.config.job, app.client, app.jobStatus);
  postCompletion();
}

}  // namespace qlmrdl
