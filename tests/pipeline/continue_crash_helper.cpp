// Runs a job with continuation on and ends the process the hard way at one step of its Nth
// checkpoint, as a power cut or a kill there would: no destructor, handler or flush runs.
//   continue_crash_helper flushed|written N CA_FILE MANIFEST_URL DESTINATION
// Exits 0 when the job completed before that checkpoint came, 1 when it failed. Extraction waits
// at each checkpoint until it is written, so that none is passed over however slow the flushes
// are on a busy machine, and the Nth checkpoint always comes.
// Or holds the job at both steps of every Nth checkpoint written, for a test that takes an image
// of the disk at those moments (power_cut_test.sh):
//   continue_crash_helper pause N CA_FILE MANIFEST_URL DESTINATION
// There it prints "flushed K" or "written K" (K: the checkpoint's count) on a line of its own and
// goes on once a line, or the end, comes on its standard input. Only the writing thread waits:
// extraction goes on meanwhile, as it does in qlmr-fetch.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/paths.h"
#include "core/text.h"
#include "pipeline/pipeline.h"

namespace {

[[noreturn]] void EndHard() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  std::raise(SIGKILL);
#endif
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: continue_crash_helper flushed|written|pause N CA URL DEST\n");
    return 2;
  }
  const std::string step = argv[1];
  const bool pause = step == "pause";
  const qlmrdl::CheckpointStep stopAt = step == "flushed"
                                            ? qlmrdl::CheckpointStep::FilesFlushed
                                            : qlmrdl::CheckpointStep::CheckpointWritten;
  int left = std::atoi(argv[2]);
  if (left < 1) {
    std::fprintf(stderr, "continue_crash_helper: N must be 1 or more\n");
    return 2;
  }
  const int every = left;
  qlmrdl::JobSettings settings;
  settings.manifestUrl = qlmrdl::Utf8ToWide(argv[4]);
  settings.destinationDir = qlmrdl::FullPath(qlmrdl::Utf8ToWide(argv[5]));
  settings.continueJob = true;
  settings.checkpointInterval = 1 << 20;
  settings.checkpointPeriod = std::chrono::hours(24);  // the Nth checkpoint lies N MiB in
  std::mutex mutex;
  std::condition_variable changed;
  int taken = 0, written = 0;
  int flushes = 0;  // pause: on the writing thread only, where both steps come in turn
  settings.checkpointSeam = [&](qlmrdl::CheckpointStep at) {
    if (pause) {
      if (at == qlmrdl::CheckpointStep::Taken)
        return;
      if (at == qlmrdl::CheckpointStep::FilesFlushed)
        ++flushes;
      if (flushes % every != 0)
        return;
      std::printf("%s %d\n", at == qlmrdl::CheckpointStep::FilesFlushed ? "flushed" : "written",
                  flushes);
      std::fflush(stdout);
      for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
      }
      return;
    }
    if (at == qlmrdl::CheckpointStep::Taken) {
      std::unique_lock lock(mutex);
      ++taken;
      // Bounded: a write that failed ends the job at the next boundary anyway.
      changed.wait_for(lock, std::chrono::minutes(2), [&] { return written == taken; });
      return;
    }
    if (at == stopAt && --left == 0)
      EndHard();
    if (at == qlmrdl::CheckpointStep::CheckpointWritten) {
      std::lock_guard lock(mutex);
      ++written;
      changed.notify_all();
    }
  };
  qlmrdl::HttpClient client{{.extraCaFile = argv[3]}};
  qlmrdl::JobStatus status;
  qlmrdl::RunJob(settings, client, status);
  if (status.result != qlmrdl::JobResult::Succeeded)
    std::fprintf(stderr, "job failed: %s\n", status.errorText.c_str());
  return status.result == qlmrdl::JobResult::Succeeded ? 0 : 1;
}
