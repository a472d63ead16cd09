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
  // Blocks of at most 256 KiB, as in the raw decoder's target: larger ones only cost time and
  // memory (each is a fresh buffer) without new paths.
  if (input.size() >= 12) {
    qlmrdl::StoreLe32(&input[8], qlmrdl::LoadLe32(&input[8]) % ((256u << 10) + 1));
  }
  // Each block's container header carries a check byte; set it right, so that mutations reach
  // past the header instead of being refused there.
  for (size_t at = 16; at + 8 + qlmrdl::kContainerHeaderSize <= input.size();) {
    uint8_t* header = &input[at + 8];
    header[6] = qlmrdl::ContainerCheckByte(header);
    at += 8 + uint64_t{qlmrdl::LoadLe32(&input[at])};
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
