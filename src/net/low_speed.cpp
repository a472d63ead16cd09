#include "net/low_speed.h"

namespace qlmrdl {

namespace {
// Samples closer together than a sixteenth of the window are kept as one, at the time of the
// first, so that a fast body's many reads take a few entries; their bytes may then leave the
// window up to that much early.
constexpr int kSlicesPerWindow = 16;
}  // namespace

bool LowSpeedMeter::TooSlow(Duration waited, uint64_t bytes) {
  const Duration window = rule_.window;
  waited_ += waited;
  inWindow_ += bytes;
  if (!samples_.empty() && waited_ - samples_.back().at < window / kSlicesPerWindow)
    samples_.back().bytes += bytes;
  else
    samples_.push_back({waited_, bytes});
  while (!samples_.empty() && samples_.front().at <= waited_ - window) {
    inWindow_ -= samples_.front().bytes;
    samples_.pop_front();
  }
  return waited_ >= window && inWindow_ < rule_.bytes;
}

void LowSpeedMeter::Restart() {
  waited_ = {};
  inWindow_ = 0;
  samples_.clear();
}

}  // namespace qlmrdl
