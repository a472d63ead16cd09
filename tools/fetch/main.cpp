// qlmr-fetch [--allow-plain-http] [--ca-file FILE] [--threads N] MANIFEST_URL DESTINATION_DIR
//
// The window's job without the window, for scripted installs and tests: the same worker
// thread, the same progress and outcome texts, Ctrl-C as the Cancel button.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/status_text.h"
#include "console.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/http_client.h"
#include "pipeline/pipeline.h"

namespace {

// The job's two cancel flags, set straight from the interrupt handler (lock-free atomic stores
// are safe there), so that Ctrl-C acts as fast as the Cancel button.
std::atomic<std::atomic<bool>*> cancelFlag{nullptr};
std::atomic<std::atomic<bool>*> abortFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

void CancelJob() {
  if (std::atomic<bool>* flag = cancelFlag.load())
    flag->store(true);
  if (std::atomic<bool>* flag = abortFlag.load())
    flag->store(true);
}

void Print(const std::u16string& text, bool overwrite) {
  const std::string line = qlmrdl::WideToUtf8(text);
  std::fprintf(stderr, overwrite ? "\r%-70s" : "%s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(
      stderr,
      "qlmr-fetch: %s\n"
      "usage: qlmr-fetch [--allow-plain-http] [--ca-file FILE] [--threads N] MANIFEST_URL "
      "DESTINATION_DIR\n"
      "  --threads N   decode threads; 1 runs every stage on one thread (default: one per core)\n",
      problem);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qlmrdl::fetch::Arguments(argc, argv);
  bool allowPlainHttp = false;
  std::string caFile;
  unsigned threads = 0;
  std::string positional[2];
  int count = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--allow-plain-http") {
      allowPlainHttp = true;
    } else if (arg == "--ca-file") {
      if (i + 1 >= args.size())
        Usage("--ca-file needs a file");
      caFile = args[++i];
    } else if (arg == "--threads") {
      if (i + 1 >= args.size())
        Usage("--threads needs a number");
      const std::string n = args[++i];
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(n) == 0) {
        Usage("--threads needs a number from 1 to 9999");
      }
      threads = static_cast<unsigned>(std::stoul(n));
    } else if (!arg.empty() && arg[0] == '-') {
      Usage("unknown option");
    } else if (count < 2) {
      positional[count++] = arg;
    } else {
      Usage("too many arguments");
    }
  }
  if (count != 2)
    Usage("MANIFEST_URL and DESTINATION_DIR are required");

  qlmrdl::JobSettings settings;
  settings.manifestUrl = qlmrdl::Utf8ToWide(positional[0]);
  settings.destinationDir = qlmrdl::FullPath(qlmrdl::Utf8ToWide(positional[1]));
  settings.decodeThreads = threads;
  try {
    qlmrdl::HttpClient client(allowPlainHttp, caFile);
    qlmrdl::JobStatus status;
    cancelFlag = &status.cancelRequested;
    abortFlag = &client.abortRequested;
    qlmrdl::fetch::OnInterrupt(&CancelJob);

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
      qlmrdl::RunJob(settings, client, status);
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_one();
    });

    // Like the window's timer: every 200 ms, look at the job status and pass on a cancel. On a
    // terminal the progress line is redrawn; otherwise each phase gets one line, also the ones
    // that came and went between two looks (phases only move forward).
    const bool terminal = qlmrdl::fetch::StderrIsTerminal();
    int shown = static_cast<int>(qlmrdl::JobPhase::Starting);
    auto report = [&] {
      const int phase = static_cast<int>(status.phase.load());
      const uint64_t done = status.bytesDone.load(), total = status.bytesTotal.load();
      if (terminal) {
        if (auto text = qlmrdl::PhaseText(static_cast<qlmrdl::JobPhase>(phase), done, total)) {
          Print(*text, true);
        }
        return;
      }
      for (; shown < phase; ++shown) {
        if (auto text = qlmrdl::PhaseText(static_cast<qlmrdl::JobPhase>(shown + 1), done, total)) {
          Print(*text, false);
        }
      }
    };
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; }))
      report();
    lock.unlock();
    worker.join();
    // The flags die with this scope; a late signal must not reach them.
    cancelFlag = nullptr;
    abortFlag = nullptr;
    report();
    if (terminal)
      std::fputs("\n", stderr);
    Print(qlmrdl::OutcomeText(status), false);
    return status.result == qlmrdl::JobResult::Succeeded ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
