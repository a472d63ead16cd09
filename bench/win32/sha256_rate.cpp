// How fast the Windows job hashes: the system's SHA-256 (BCrypt, the job's) against ours (a job
// with continuation), over MIB MiB in 4 MiB pieces, best of three; prints both in MB/s:
// sha256_rate [MIB]. Under Wine the system's is Wine's own code, not Windows's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/sha256.h"

namespace {

double MegabytesPerSecond(bool savable, const std::vector<uint8_t>& piece, size_t pieces) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point start = Clock::now();
    qlmrdl::Sha256Hasher hasher(savable);
    for (size_t i = 0; i < pieces; ++i)
      hasher.Update(piece.data(), piece.size());
    hasher.FinishHex();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(piece.size() * pieces) / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::max(4, std::atoi(argv[1]))) : 96;
  std::vector<uint8_t> piece(size_t{4} << 20);
  uint32_t x = 2463534242u;
  for (uint8_t& b : piece) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  const double system = MegabytesPerSecond(false, piece, mib / 4);
  const double ours = MegabytesPerSecond(true, piece, mib / 4);
  std::printf("%.0f %.0f\n", system, ours);
  return 0;
}
