#include "pipeline/job_rate.h"

namespace qlmrdl {

void JobRate::Add(Clock::time_point at, uint64_t bytesDone) {
  if (!samples_.empty() && bytesDone < samples_.back().bytes)
    samples_.clear();
  samples_.push_back({at, bytesDone});
  // One sample at or before the window's start stays, so that the window is whole.
  while (samples_.size() > 2 && samples_[1].at <= at - window_)
    samples_.pop_front();
}

uint64_t JobRate::BytesPerSecond() const {
  if (samples_.size() < 2)
    return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  if (seconds <= 0)
    return 0;
  return static_cast<uint64_t>(static_cast<double>(last.bytes - first.bytes) / seconds);
}

std::optional<uint64_t> JobRate::SecondsLeft(uint64_t bytesDone, uint64_t bytesTotal) const {
  const uint64_t rate = BytesPerSecond();
  if (rate == 0)
    return std::nullopt;
  const uint64_t left = bytesTotal > bytesDone ? bytesTotal - bytesDone : 0;
  return (left + rate - 1) / rate;
}

}  // namespace qlmrdl
