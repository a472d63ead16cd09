// Measures a body's rate against the LowSpeedRule: what its reads brought over the last
// `window` of their waiting on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "net/http_settings.h"

namespace qlmrdl {

class LowSpeedMeter {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit LowSpeedMeter(LowSpeedRule rule) : rule_(rule) {}

  // One read that waited `waited` and brought `bytes`: true once the rule is broken.
  bool TooSlow(Duration waited, uint64_t bytes);
  // A new connection starts its measure afresh.
  void Restart();

 private:
  struct Sample {
    Duration at;  // the reads' waiting so far, when these bytes had come
    uint64_t bytes;
  };

  const LowSpeedRule rule_;
  Duration waited_{};
  uint64_t inWindow_ = 0;
  std::deque<Sample> samples_;  // within the window, oldest first
};

}  // namespace qlmrdl
