// Any byte string fed to the block reader either decodes or fails with a DlException.
// Sizes are clamped so that one run stays small and fast.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/lzms_block_reader.h"
#include "codec/lzms_container.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  // Blocks of at most 1 MiB: larger ones only cost time and memory without new paths.
  if (input.size() >= 12) {
    qlmrdl::StoreLe32(&input[8], qlmrdl::LoadLe32(&input[8]) % ((1u << 20) + 1));
  }
  size_t offset = 0;
  auto source = [&](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const uint64_t n = std::min<uint64_t>(capacity, input.size() - offset);
    std::copy_n(input.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  try {
    qlmrdl::LzmsBlockReader reader(source);
    std::vector<uint8_t> out(4096);
    while (reader.Read(out.data(), out.size()) != 0) {
    }
  } catch (const qlmrdl::DlException&) {
  }
  return 0;
}
