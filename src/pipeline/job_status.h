// The one record through which the worker thread and the window's thread talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/error_codes.h"

namespace qlmrdl {

enum class JobPhase : int32_t { Starting = 0, Connecting = 1, Transferring = 2, Finished = 3 };

enum class JobResult : int32_t {
  Pending = -1,
  Failed = 0,
  Succeeded = 1,
  Cancelled = 2,
  DiskFull = 3
};

// The window reads the counters while the job's threads write them; a torn 64-bit value would
// show nonsense, so they must be real atomics on every target.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "64-bit counters must be lock-free");
static_assert(std::atomic<JobPhase>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

struct JobStatus {
  // Progress group: shared while the job runs, sequentially consistent operations only.
  std::atomic<JobPhase> phase{JobPhase::Starting};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytesTotal{0};
  std::atomic<bool> cancelRequested{false};

  // Outcome group: written by the worker before it posts its completion, read by the window
  // only after the completion arrived, so plain fields suffice.
  JobResult result = JobResult::Pending;
  std::string errorText;
  ErrorCode errorCode = ErrorCode::kNone;  // of errorText, when it is "code N"
  std::string errorDetail;  // beside errorText, for a console: the file and the system's reason
  uint64_t requiredBytes = 0;
  uint64_t availableBytes = 0;
};

// Bar position 0..1000 for the given counters.
uint32_t ProgressPosition(uint64_t bytesDone, uint64_t bytesTotal);

}  // namespace qlmrdl
