// qlmr-fetch [OPTION]... MANIFEST_URL DESTINATION_DIR (see kHelp)
//
// The window's job without the window, for scripted installs and tests: the same worker
// thread, the same progress and outcome texts, Ctrl-C as the Cancel button.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/status_text.h"
#include "command_line.h"
#include "console.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/ecdsa_p256.h"
#include "net/http_client.h"
#include "pipeline/host_pool.h"
#include "pipeline/job_rate.h"
#include "pipeline/pipeline.h"
#include "progress_report.h"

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

void Print(const std::string& line, bool overwrite) {
  std::fprintf(stderr, overwrite ? "\r%-79s" : "%s\n", line.c_str());
  std::fflush(stderr);
}

void Print(const std::u16string& text, bool overwrite) {
  Print(qlmrdl::WideToUtf8(text), overwrite);
}

constexpr char kName[] = "qlmr-fetch";

constexpr char kHelp[] =
    "Usage: qlmr-fetch [OPTION]... MANIFEST_URL DESTINATION_DIR\n"
    "Downloads the payload that MANIFEST_URL describes, checks every part and the whole payload\n"
    "with SHA-256, and unpacks it into DESTINATION_DIR, without a window. Ctrl-C cancels.\n"
    "\n"
    "Options:\n"
    "      --allow-plain-http  accept a manifest or parts over plain http (refused otherwise)\n"
    "      --ca-file FILE      trust the CA certificates in FILE besides the system's\n"
    "      --checkpoint-every MIB  with --continue: payload MiB between checkpoints, 1 to\n"
    "                          4096 (default: 16)\n"
    "      --connections N     fetch each part as ranges over N connections at once, 1 to 16\n"
    "                          (default: 1, one GET per part); the server must serve ranges\n"
    "      --continue          keep a checkpoint in DESTINATION_DIR while the job runs, and go\n"
    "                          on from one an earlier run left there (killed, cancelled,\n"
    "                          offline) for the same manifest; anything else starts over\n"
    "      --limit-rate RATE   read at most RATE bytes a second, all connections together\n"
    "                          (K or M for 1024 or 1048576 of them; at least 1K)\n"
    "      --progress json     also write the progress to standard output as one JSON object\n"
    "                          a line, at most every half second and once at the end (see\n"
    "                          qlmr-fetch(1) for the fields)\n"
    "      --mirror URL        also fetch the parts from URL, a base ending in / that the\n"
    "                          parts' names are appended to; may be given more\n"
    "                          than once; plain http only with --allow-plain-http\n"
    "      --resume-transfers  when a download breaks off, ask for the rest of it (Range and\n"
    "                          If-Range) instead of failing; the server needs strong ETags or\n"
    "                          Last-Modified dates\n"
    "      --threads N         decode threads, 1 to 9999; 1 runs every stage on one thread\n"
    "                          (default: one per core)\n"
    "      --trusted-key FILE  accept only a manifest signed by the P-256 public key in FILE\n"
    "                          (PEM); the signature is fetched from MANIFEST_URL.sig; may be\n"
    "                          given more than once: any of the keys will do\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when the payload was unpacked; 1 when it was not (cancelled, disk full,\n"
    "an error); 2 for a bad command line.\n";

// The whole of a file of at most 64 KiB; none when it cannot be read or is larger.
std::optional<std::string> ReadSmallFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(qlmrdl::Utf8ToWide(name)), std::ios::binary);
  std::string text(65537, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() == 0 || in.gcount() > 65536)
    return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Reads the command line into the job's settings; --help and --version end the program here,
// a bad line with exit 2.
struct Arguments {
  qlmrdl::JobSettings settings;
  bool jsonProgress = false;
};

Arguments ParseArguments(std::vector<std::string> args) {
  qlmrdl::cli::CommandLine line(kName, kHelp, std::move(args));
  Arguments parsed;
  qlmrdl::JobSettings& settings = parsed.settings;
  while (const auto option = line.NextOption()) {
    if (*option == "--allow-plain-http") {
      settings.http.allowPlainHttp = true;
    } else if (*option == "--ca-file") {
      settings.http.extraCaFile = line.Value();
    } else if (*option == "--continue") {
      settings.continueJob = true;
    } else if (*option == "--checkpoint-every") {
      settings.checkpointInterval = line.NumberValue(1, 4096) << 20;
    } else if (*option == "--limit-rate") {
      settings.http.maxBytesPerSecond = line.NumberValue(1024, uint64_t{1} << 40, true);
    } else if (*option == "--progress") {
      if (line.Value() != "json")
        line.Refuse("--progress takes only json, not '" + line.Value() + "'");
      parsed.jsonProgress = true;
    } else if (*option == "--resume-transfers") {
      settings.http.resumeTransfers = true;
    } else if (*option == "--connections") {
      settings.connections = static_cast<unsigned>(line.NumberValue(1, 16));
    } else if (*option == "--mirror") {
      const std::u16string mirror = qlmrdl::Utf8ToWide(line.Value());
      if (!qlmrdl::IsHostBase(mirror, true))
        line.Refuse("--mirror needs an absolute https URL ending in /");
      settings.mirrors.push_back(mirror);
    } else if (*option == "--trusted-key") {
      const std::string& file = line.Value();
      const std::optional<std::string> text = ReadSmallFile(file);
      if (!text)
        line.Refuse("cannot read the key file " + file);
      const auto key = qlmrdl::ParsePublicKey(*text);
      if (!key)
        line.Refuse(file + " is not a P-256 public key in PEM form");
      settings.trustedKeys.push_back(*key);
    } else if (*option == "--threads") {
      settings.decodeThreads = static_cast<unsigned>(line.NumberValue(1, 9999));
    } else {
      line.Refuse("unknown option " + *option);
    }
  }
  const auto operands = line.Operands(2, "MANIFEST_URL and DESTINATION_DIR are required");
  settings.manifestUrl = qlmrdl::Utf8ToWide(operands[0]);
  settings.destinationDir = qlmrdl::FullPath(qlmrdl::Utf8ToWide(operands[1]));
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ParseArguments(qlmrdl::fetch::Arguments(argc, argv));
  const qlmrdl::JobSettings& settings = arguments.settings;
  try {
    qlmrdl::HttpClient client(settings.http);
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
    qlmrdl::JobRate rate;
    using Clock = qlmrdl::JobRate::Clock;
    std::optional<Clock::time_point> lastJson;
    // `outcome` with the last call, once the job has ended.
    auto report = [&](const qlmrdl::JobStatus* outcome) {
      const int phase = static_cast<int>(status.phase.load());
      const uint64_t done = status.bytesDone.load(), total = status.bytesTotal.load();
      const Clock::time_point now = Clock::now();
      if (phase == static_cast<int>(qlmrdl::JobPhase::Transferring))
        rate.Add(now, done);
      qlmrdl::fetch::ProgressSample sample{static_cast<qlmrdl::JobPhase>(phase), done, total,
                                           rate.BytesPerSecond(), rate.SecondsLeft(done, total)};
      if (phase == static_cast<int>(qlmrdl::JobPhase::Finished))
        sample.secondsLeft = 0;
      if (arguments.jsonProgress &&
          (outcome || !lastJson || now - *lastJson >= std::chrono::milliseconds(500))) {
        lastJson = now;
        std::printf("%s\n", qlmrdl::fetch::JsonProgressLine(sample, outcome).c_str());
        std::fflush(stdout);
      }
      if (terminal) {
        // A finished job came through the transfer: its line ends on the final counters, not
        // on those of the last tick before it finished.
        const auto drawn = phase == static_cast<int>(qlmrdl::JobPhase::Finished)
                               ? qlmrdl::JobPhase::Transferring
                               : static_cast<qlmrdl::JobPhase>(phase);
        if (auto text = qlmrdl::PhaseText(drawn, done, total)) {
          std::string line = qlmrdl::WideToUtf8(*text);
          if (drawn == qlmrdl::JobPhase::Transferring) {
            line += "  " + qlmrdl::fetch::RateText(sample.bytesPerSecond) + ", " +
                    qlmrdl::fetch::TimeLeftText(sample.secondsLeft);
          }
          Print(line, true);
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
      report(nullptr);
    lock.unlock();
    worker.join();
    // The flags die with this scope; a late signal must not reach them.
    cancelFlag = nullptr;
    abortFlag = nullptr;
    report(&status);
    if (terminal)
      std::fputs("\n", stderr);
    if (status.result == qlmrdl::JobResult::Failed && !status.errorDetail.empty())
      Print(qlmrdl::Utf8ToWide(status.errorDetail), false);
    Print(qlmrdl::OutcomeText(status), false);
    return status.result == qlmrdl::JobResult::Succeeded ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
