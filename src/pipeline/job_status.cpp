#include "pipeline/job_status.h"

namespace qlmrdl {

uint32_t ProgressPosition(uint64_t bytesDone, uint64_t bytesTotal) {
  if (bytesTotal == 0)
    return 0;
  if (bytesDone >= bytesTotal)
    return 1000;
  // Widened so that counts beyond 2^64 / 1000 cannot wrap into a small position.
  const auto position = static_cast<unsigned __int128>(bytesDone) * 1000 / bytesTotal;
  return static_cast<uint32_t>(position);
}

}  // namespace qlmrdl
