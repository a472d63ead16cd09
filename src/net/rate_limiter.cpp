#include "net/rate_limiter.h"

#include <algorithm>

#include "net/http_settings.h"

namespace qlmrdl {

namespace {

// A 16th of a second of the cap a read, and as much saved up at most: small enough that the
// rate holds over any second, large enough to keep the reads few.
constexpr uint64_t kSlicesPerSecond = 16;
constexpr uint64_t kLeastReadSize = 1024;

}  // namespace

RateLimiter::RateLimiter(uint64_t bytesPerSecond)
    : bytesPerSecond_(std::max<uint64_t>(bytesPerSecond, 1)),
      readSize_(std::max(bytesPerSecond_ / kSlicesPerSecond, kLeastReadSize)),
      burst_(static_cast<double>(readSize_)),
      tokens_(burst_),
      filled_(Clock::now()) {}

void RateLimiter::Spend(uint64_t bytes, const AbortSignal& abort) {
  if (bytes == 0)
    return;
  double owed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    filled_ = now;
    tokens_ = std::min(burst_, tokens_ + seconds * static_cast<double>(bytesPerSecond_));
    tokens_ -= static_cast<double>(bytes);
    owed = -tokens_;
  }
  // Each reader waits for the debt as it stood after its own read: with several readers the
  // later ones wait longer, and together they keep to the cap.
  if (owed > 0) {
    PauseUnlessAborted(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(
                           owed / static_cast<double>(bytesPerSecond_))),
                       abort);
  }
}

}  // namespace qlmrdl
