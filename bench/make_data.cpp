// qlmr-bench-data FOLDER SIZE_MIB [SEED]: a deterministic tree like a game's installer, about
// SIZE_MIB in all: many small files and a few large ones (up to hundreds of MiB for large
// sizes), a third each of text-like data, incompressible noise and long runs of zeros.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Fill(std::vector<char>& buffer, size_t size, int kind, std::mt19937_64& rng) {
  buffer.resize(size);
  static const char* const kWords[] = {"quelmora ",  "texture ",
                                       "shader ",    "level_07 ",
                                       "dialogue\n", "{\"id\": 1733, \"loc\": \"eu\"} ",
                                       "0x3F2A9C ",  "sound "};
  if (kind == 0) {
    size_t at = 0;
    while (at < size) {
      const char* w = kWords[rng() % 8];
      const size_t n = std::min(std::char_traits<char>::length(w), size - at);
      std::copy_n(w, n, buffer.data() + at);
      at += n;
    }
  } else if (kind == 1) {
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t v = rng();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, buffer.data() + i);
    }
    for (size_t i = size & ~size_t{7}; i < size; ++i)
      buffer[i] = static_cast<char>(rng());
  } else {
    std::fill(buffer.begin(), buffer.end(), 0);
    for (size_t i = 0; i < size; i += 4096 + rng() % 65536)
      buffer[i] = static_cast<char>(rng());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qlmr-bench-data FOLDER SIZE_MIB [SEED]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261216);
  std::vector<char> buffer;
  uint64_t written = 0;
  size_t files = 0;
  // A tenth goes into a few large files, the rest into files of every size down to bytes.
  const uint64_t largeShare = total / 10 * 6;
  while (written < total) {
    uint64_t size;
    if (written < largeShare) {
      size = std::min<uint64_t>(total / 5 + 1, largeShare - written + 1);
    } else {
      const int magnitude = static_cast<int>(rng() % 22);  // 1 byte to 4 MiB
      size = 1 + rng() % (uint64_t{1} << magnitude);
    }
    size = std::min(size, total - written);
    const int kind = static_cast<int>(files % 3);
    const fs::path folder =
        root / ("pack" + std::to_string(files % 17)) / ("group" + std::to_string(files % 5));
    fs::create_directories(folder);
    std::ofstream out(folder / ("file" + std::to_string(files) + ".dat"), std::ios::binary);
    for (uint64_t left = size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 8 << 20));
      Fill(buffer, n, kind, rng);
      out.write(buffer.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    written += size;
    ++files;
  }
  std::printf("%zu files, %llu bytes\n", files, static_cast<unsigned long long>(written));
  return 0;
}
