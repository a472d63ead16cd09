// The job's rate and time left, from its byte counter as a viewer samples it: over the last
// several seconds, so that neither jumps with each tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qlmrdl {

class JobRate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit JobRate(Clock::duration window = std::chrono::seconds(5)) : window_(window) {}

  // The counter as it stood at `at`; samples come in time order. A counter that went back (the
  // job started over) starts the measurement afresh.
  void Add(Clock::time_point at, uint64_t bytesDone);

  // Bytes a second over the window, or over what there is of it so far; 0 before two samples.
  uint64_t BytesPerSecond() const;
  // At that rate; none while the rate is 0.
  std::optional<uint64_t> SecondsLeft(uint64_t bytesDone, uint64_t bytesTotal) const;

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t bytes;
  };
  Clock::duration window_;
  std::deque<Sample> samples_;  // the oldest at or just before the window's start
};

}  // namespace qlmrdl
