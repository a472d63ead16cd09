#include "progress_report.h"

#include <cstdio>

#include "app/status_text.h"
#include "core/text.h"
#include "json_string.h"

namespace qlmrdl::fetch {

namespace {

std::string_view PhaseName(JobPhase phase) {
  switch (phase) {
    case JobPhase::Starting:
      return "starting";
    case JobPhase::Connecting:
      return "connecting";
    case JobPhase::Transferring:
      return "transferring";
    case JobPhase::Finished:
      return "finished";
  }
  return "starting";
}

std::string_view OutcomeName(JobResult result) {
  switch (result) {
    case JobResult::Succeeded:
      return "succeeded";
    case JobResult::Cancelled:
      return "cancelled";
    case JobResult::DiskFull:
      return "disk-full";
    default:
      return "failed";
  }
}

}  // namespace

std::string RateText(uint64_t bytesPerSecond) {
  char text[32];
  if (bytesPerSecond < (1u << 20)) {
    std::snprintf(text, sizeof text, "%llu KB/s",
                  static_cast<unsigned long long>(bytesPerSecond >> 10));
  } else {
    std::snprintf(text, sizeof text, "%.1f MB/s",
                  static_cast<double>(bytesPerSecond) / static_cast<double>(1u << 20));
  }
  return text;
}

std::string TimeLeftText(std::optional<uint64_t> seconds) {
  if (!seconds)
    return "--:-- left";
  const unsigned long long s = *seconds;
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu left", s / 60, s % 60);
  }
  return text;
}

std::string JsonProgressLine(const ProgressSample& sample, const JobStatus* outcome) {
  std::string line = "{\"phase\":" + cli::JsonString(PhaseName(sample.phase)) +
                     ",\"bytesDone\":" + std::to_string(sample.bytesDone) +
                     ",\"bytesTotal\":" + std::to_string(sample.bytesTotal) +
                     ",\"rate\":" + std::to_string(sample.bytesPerSecond) + ",\"secondsLeft\":" +
                     (sample.secondsLeft ? std::to_string(*sample.secondsLeft) : "null");
  if (outcome) {
    line += ",\"outcome\":" + cli::JsonString(OutcomeName(outcome->result)) +
            ",\"code\":" + std::to_string(static_cast<unsigned>(outcome->errorCode)) +
            ",\"error\":" + cli::JsonString(outcome->errorText) +
            ",\"detail\":" + cli::JsonString(outcome->errorDetail) +
            ",\"message\":" + cli::JsonString(WideToUtf8(OutcomeText(*outcome)));
  }
  return line + "}";
}

}  // namespace qlmrdl::fetch
