#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "core/block_buffer.h"

namespace qlmrdl {

void AdviseLargePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  // Transparent huge pages are 2 MiB: smaller buffers gain nothing. Where the system gives them
  // only on request ("madvise", Debian's default), a 64 MiB block costs 32 faults, not 16,384.
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size < kHugePage)
    return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t end = (start + size) / page * page;
  if (end > first)
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace qlmrdl
