// How long a read that waits on the network takes to end once the user cancels, on the
// Windows transport: abort_latency URL CA_FILE [ROUNDS]. The URL must serve a body slowly
// (bench/wine-abort-latency.sh starts nginx so), so that the read is waiting when the flag is
// set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: abort_latency URL CA_FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies;
  for (int round = 0; round < rounds; ++round) {
    qlmrdl::HttpClient client{{.extraCaFile = argv[2]}};
    auto response = client.OpenWithRetry(qlmrdl::Utf8ToWide(argv[1]));
    uint8_t buffer[65536];
    response->Read(buffer, sizeof buffer);  // the first bytes: the body is flowing
    Clock::time_point raised;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * round));
      raised = Clock::now();
      client.abortRequested = true;
    });
    bool cancelled = false;
    try {
      for (;;) {
        if (response->Read(buffer, sizeof buffer) == 0)
          break;
      }
    } catch (const qlmrdl::CancelledException&) {
      cancelled = true;
    }
    const Clock::time_point ended = Clock::now();
    canceller.join();
    if (!cancelled) {
      std::fprintf(stderr, "round %d: the body ended before the cancel; serve it slower\n", round);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(ended - raised).count());
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("abort latency of a waiting read: median %.0f ms, max %.0f ms over %d rounds\n",
              latencies[latencies.size() / 2], latencies.back(), rounds);
  return 0;
}
