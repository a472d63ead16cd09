/*
 * Turns a Tree into files on disk and back under one key convention, where a trailing "/" marks a
 * directory. ReadTree also lists the parent folders WriteTree makes on the way, so writing
 * {"a/b.txt"} reads back as "a/" and "a/b.txt"; compare two trees that were both read. The byte
 * generators depend on size and seed alone.
 */
#include "support/tree.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qlmrdl::testing {

namespace fs = std::filesystem;

void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    const fs::path path = root / name;
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
      throw std::runtime_error("cannot write " + path.string());
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string here, just as an empty file does.
  s << in.rdbuf();
  return s.str();
}

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = ReadFile(entry.path());
    }
  }
  return tree;
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"quelmora ",  "shader ", "texture ",  "level ",
                                       "dialogue\n", "0x3F2A ", "{\"id\": ", "sound "};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size)
    out += kWords[rng() % 8];
  // The last word may overshoot size; no word exceeds the 16 spare bytes reserved.
  out.resize(size);
  return out;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(rng());
  return out;
}

}  // namespace qlmrdl::testing
