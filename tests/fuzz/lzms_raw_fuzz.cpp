// The same bytes to wimlib's raw LZMS decoder and to ours. The first 3 bytes pick the output
// size, the rest is the LZMS input. When wimlib decodes, we must decode to the same bytes; when
// it refuses, we may refuse or decode, but never touch memory outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/lzms_decoder.h"
#include "codec/wimlib_lzms.h"

namespace {

constexpr size_t kMaxOutput = 256 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  const size_t outSize = (data[0] | data[1] << 8 | data[2] << 16) % (kMaxOutput + 1);
  // Exact-size copies, so that a read or write past either end is caught.
  const std::vector<uint8_t> input(data + 3, data + size);
  std::vector<uint8_t> theirs(outSize), ours(outSize);
  static qlmrdl::testing::WimlibLzms wimlib(kMaxOutput);
  static qlmrdl::LzmsDecoder own(kMaxOutput);
  const bool wimlibOk = wimlib.Decompress(input.data(), input.size(), theirs.data(), outSize);
  const bool ownOk = own.Decode(input.data(), input.size(), ours.data(), outSize);
  if (wimlibOk && (!ownOk || ours != theirs))
    std::abort();
  return 0;
}
