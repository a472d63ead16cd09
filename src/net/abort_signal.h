// What ends a wait on the network: the user's cancel, or the job's own stop when it tears down
// early after a failure elsewhere. Either one makes the wait throw CancelledException.
#pragma once

#include <atomic>
#include <stop_token>

namespace qlmrdl {

class AbortSignal {
 public:
  // Not explicit: a plain flag is a signal without a stop of its own.
  AbortSignal(const std::atomic<bool>& userAbort, std::stop_token stop = {})
      : userAbort_(&userAbort), stop_(std::move(stop)) {}

  bool Raised() const { return userAbort_->load() || stop_.stop_requested(); }

 private:
  const std::atomic<bool>* userAbort_;
  std::stop_token stop_;
};

}  // namespace qlmrdl
