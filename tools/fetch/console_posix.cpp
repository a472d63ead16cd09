/*
 * Routes SIGINT and SIGTERM through one signal handler to the callback that OnInterrupt last
 * stored.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace qlmrdl::fetch {

namespace {

std::atomic<void (*)()> interruptHandler{nullptr};

void OnSignal(int) {
  if (auto handler = interruptHandler.load())
    handler();
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void OnInterrupt(void (*handler)()) {
  // Stored before the signals are hooked, so that one arriving right after sigaction already finds
  // its callback.
  interruptHandler = handler;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

}  // namespace qlmrdl::fetch
