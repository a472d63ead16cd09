/*
 * Gathers bytes from a source that may hand them over in smaller pieces than were asked for.
 */
#include "core/byte_source.h"

namespace qlmrdl {

uint64_t ReadExactly(const ByteSource& source, uint8_t* buffer, uint64_t count) {
  uint64_t gathered = 0;
  while (gathered < count) {
    uint64_t got = source(buffer + gathered, count - gathered);
    if (got == 0)
      break;
    gathered += got;
  }
  return gathered;
}

}  // namespace qlmrdl
