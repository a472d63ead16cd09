// The worker's one job: manifest, disk-space check, then download, verification,
// decompression and extraction in a single streaming pass.
#pragma once

#include <exception>
#include <string>

#include "net/http_client.h"
#include "pipeline/job_settings.h"
#include "pipeline/job_status.h"

namespace qlmrdl {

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
