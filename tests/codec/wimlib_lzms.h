// wimlib's LZMS codec as the oracle of the differential tests and the differential fuzz target.
#pragma once

#include <wimlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qlmrdl::testing {

class WimlibLzms {
 public:
  explicit WimlibLzms(size_t maxSize = 64 << 20) {
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, maxSize, &decompressor_) != 0)
      throw std::runtime_error("wimlib decompressor");
  }
  ~WimlibLzms() { wimlib_free_decompressor(decompressor_); }
  WimlibLzms(const WimlibLzms&) = delete;
  WimlibLzms& operator=(const WimlibLzms&) = delete;

  // wimlib's answer; outputs below 3 bytes are refused without asking it, since libwim 1.13.6
  // crashes on them.
  bool Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    if (outSize < 3)
      return false;
    return wimlib_decompress(in, inSize, out, outSize, decompressor_) == 0;
  }

  // Raw LZMS of `data` at `level` (0 is wimlib's default, which the packer uses), allowed to
  // come out larger than the data; empty for the inputs of 0 to 3 bytes that wimlib will not take.
  static std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, unsigned level) {
    if (data.size() < 4)
      return {};
    wimlib_compressor* c = nullptr;
    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, data.size(), level, &c) != 0)
      throw std::runtime_error("wimlib compressor");
    std::vector<uint8_t> out(data.size() * 2 + 1024);
    const size_t n = wimlib_compress(data.data(), data.size(), out.data(), out.size(), c);
    wimlib_free_compressor(c);
    out.resize(n);
    return out;
  }

 private:
  wimlib_decompressor* decompressor_ = nullptr;
};

}  // namespace qlmrdl::testing
