#include "progress_report.h"

#include <cstdio>

#include "app/status_text.h"
#include "core/text.h"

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

// A JSON string of UTF-8 text.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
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
  std::string line = "{\"phase\":" + Quoted(PhaseName(sample.phase)) +
                     ",\"bytesDone\":" + std::to_string(sample.bytesDone) +
                     ",\"bytesTotal\":" + std::to_string(sample.bytesTotal) +
                     ",\"rate\":" + std::to_string(sample.bytesPerSecond) + ",\"secondsLeft\":" +
                     (sample.secondsLeft ? std::to_string(*sample.secondsLeft) : "null");
  if (outcome) {
    line += ",\"outcome\":" + Quoted(OutcomeName(outcome->result)) +
            ",\"code\":" + std::to_string(static_cast<unsigned>(outcome->errorCode)) +
            ",\"error\":" + Quoted(outcome->errorText) +
            ",\"detail\":" + Quoted(outcome->errorDetail) +
            ",\"message\":" + Quoted(WideToUtf8(OutcomeText(*outcome)));
  }
  return line + "}";
}

}  // namespace qlmrdl::fetch
