// How the stages start their threads, so that a test can make a start fail.
#pragma once

#include <functional>
#include <thread>

namespace qlmrdl {

// Starts a thread running `body`; throws std::system_error (or bad_alloc) when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

inline std::thread StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace qlmrdl
