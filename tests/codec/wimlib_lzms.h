// wimlib's LZMS codec as the oracle of the differential tests and the differential fuzz target.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <wimlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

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
  // With QLMRDL_NATIVE_LZMS_COMPRESSOR naming wimlib_compress.py, the machine's own wimlib
  // compresses, out of this process: for suites run under an emulator.
  static std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, unsigned level) {
    if (data.size() < 4)
      return {};
    if (const char* helper = std::getenv("QLMRDL_NATIVE_LZMS_COMPRESSOR"))
      return CompressNatively(helper, data, level);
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
  static std::vector<uint8_t> CompressNatively(const char* helper, const std::vector<uint8_t>& data,
                                               unsigned level) {
    const TempDir folder;
    const std::string in = folder / "in", out = folder / "out";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    const std::string levelText = std::to_string(level);
    const pid_t pid = fork();
    if (pid == 0) {
      // The system's Python, whose ctypes finds the system's wimlib.
      execl("/usr/bin/python3", "python3", helper, levelText.c_str(), in.c_str(), out.c_str(),
            nullptr);
      _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      throw std::runtime_error("native compressor failed");
    }
    std::ifstream result(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(result), {});
  }

  wimlib_decompressor* decompressor_ = nullptr;
};

}  // namespace qlmrdl::testing
