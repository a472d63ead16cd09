// The pipeline's block buffers: up to 64 MiB each, made once and reused for every block. Their
// first touch is a cost of its own (a page fault every 4 KiB); where the system can back them
// with large pages, it is asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlmrdl {

// Gives `buffer` `size` bytes, keeping its contents up to the smaller size. Within its capacity
// it is resized in place; beyond, it moves to fresh memory advised for large pages, with room for
// `capacity` bytes where that is more, so that later sizes up to it do not move it again.
void ResizeBlockBuffer(std::vector<uint8_t>& buffer, size_t size, size_t capacity = 0);

// Asks the system to back the pages within [data, data + size) with large pages. Advice only:
// nothing changes where the system has none to give or is not asked this way.
void AdviseLargePages(void* data, size_t size);

}  // namespace qlmrdl
