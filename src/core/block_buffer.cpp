#include "core/block_buffer.h"

#include <algorithm>

namespace qlmrdl {

void ResizeBlockBuffer(std::vector<uint8_t>& buffer, size_t size, size_t capacity) {
  if (size <= buffer.capacity()) {
    buffer.resize(size);
    return;
  }
  // Reserved first and advised before anything touches the new pages.
  std::vector<uint8_t> grown;
  grown.reserve(std::max(size, capacity));
  AdviseLargePages(grown.data(), grown.capacity());
  grown.insert(grown.end(), buffer.begin(), buffer.end());
  grown.resize(size);
  buffer.swap(grown);
}

}  // namespace qlmrdl
