// What qlmr-fetch adds to the window's texts: the rate and time left on a terminal, and the
// progress as one JSON object a line for programs that drive a bar of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/job_status.h"

namespace qlmrdl::fetch {

// "3.2 MB/s", or "850 KB/s" below one MB a second (MB and KB of 1024).
std::string RateText(uint64_t bytesPerSecond);

// "0:27 left", "1:02:03 left"; "--:-- left" while it is not known.
std::string TimeLeftText(std::optional<uint64_t> seconds);

struct ProgressSample {
  JobPhase phase = JobPhase::Starting;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  uint64_t bytesPerSecond = 0;
  std::optional<uint64_t> secondsLeft;
};

// One line of `--progress json`, without its newline. With `outcome` (the finished job), the
// line also has the outcome, its code and the texts the window would show.
std::string JsonProgressLine(const ProgressSample& sample, const JobStatus* outcome = nullptr);

}  // namespace qlmrdl::fetch
