// One cap on the bytes a second that every response of a client reads together: a token bucket
// that each read pays into after it, and that holds the reader back while it is in debt.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "net/abort_signal.h"

namespace qlmrdl {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(uint64_t bytesPerSecond);

  // The most one read should ask for, so that no read takes much more than a slice of a second
  // of the cap at once.
  uint64_t ReadSize() const { return readSize_; }

  // `bytes` were read: waits until the cap allows them (CancelledException once `abort` is
  // raised). Readers on other threads share the same allowance.
  void Spend(uint64_t bytes, const AbortSignal& abort);

 private:
  const uint64_t bytesPerSecond_;
  const uint64_t readSize_;
  const double burst_;  // bytes the bucket holds at most: what an idle moment saves up
  std::mutex mutex_;
  double tokens_;  // bytes that may still be read now; below 0: owed
  Clock::time_point filled_;
};

}  // namespace qlmrdl
