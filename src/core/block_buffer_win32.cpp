#include "core/block_buffer.h"

namespace qlmrdl {

// Large pages on Windows need the "lock pages in memory" privilege, which a user's program does
// not hold; the buffers stay in ordinary pages.
void AdviseLargePages(void*, size_t) {}

}  // namespace qlmrdl
