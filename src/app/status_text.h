// The texts the user reads about a job, shared by the window and the headless command.
#pragma once

#include <optional>
#include <string>

#include "pipeline/job_status.h"

namespace qlmrdl {

// The status line for a timer tick; nothing for the phases that leave it unchanged.
std::optional<std::u16string> PhaseText(JobPhase phase, uint64_t bytesDone, uint64_t bytesTotal);

// The final status line for the job's outcome.
std::u16string OutcomeText(const JobStatus& status);

}  // namespace qlmrdl
