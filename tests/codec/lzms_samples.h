// Sample data for the LZMS tests, the fuzz seeds and the benchmark: each kind drives a different
// part of the format (literals, long matches, delta matches, the x86 translation).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace qlmrdl::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "quelmora ", "shader ",   "texture ", "level ", "the ", "dialogue\n",
      "0x3F2A ",   "{\"id\": ", "sound ",   "and ",   "of ",  "Halt! "};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// Records with counters, small fields and 16-bit samples of a slow wave: what delta matches are
// for.
inline Bytes SampleBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  uint32_t counter = rng();
  for (size_t i = 0; i + 16 <= size; i += 16) {
    const uint32_t fields[4] = {counter++, static_cast<uint32_t>(i * 3),
                                static_cast<uint32_t>(rng() % 7),
                                static_cast<uint32_t>(1000 + (i / 16) % 200 * 37)};
    std::memcpy(&out[i], fields, 16);
  }
  for (size_t i = size - size % 16; i < size; ++i)
    out[i] = static_cast<uint8_t>(i);
  return out;
}

inline Bytes SampleNoise(size_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// Machine code as a compiler lays it out: calls, RIP-relative lea/mov and indirect calls to a
// few dozen targets, between ordinary instructions. The encoder turns their relative operands
// into absolute ones, so decoding it right needs the x86 translation.
inline Bytes SampleX86(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t functions[40], globals[40];
  for (int i = 0; i < 40; ++i) {
    functions[i] = static_cast<uint32_t>(rng() % (size + 4096));
    globals[i] = static_cast<uint32_t>(rng() % (size + 65536));
  }
  static const Bytes kPlain[] = {
      {0x55}, {0x48, 0x89, 0xE5},       {0x31, 0xC0}, {0xC3},
      {0x5D}, {0x48, 0x83, 0xC4, 0x08}, {0x89, 0xC7}, {0x0F, 0x1F, 0x00}};
  Bytes out;
  out.reserve(size + 16);
  auto relative = [&](uint32_t target, size_t operandEnd) {
    const uint32_t rel = target - static_cast<uint32_t>(operandEnd);
    for (int k = 0; k < 4; ++k)
      out.push_back(static_cast<uint8_t>(rel >> (8 * k)));
  };
  while (out.size() < size) {
    switch (rng() % 6) {
      case 0:
        out.push_back(0xE8);
        relative(functions[rng() % 40], out.size() + 4);
        break;
      case 1:
        out.insert(out.end(), {0x48, 0x8D, 0x05});
        relative(globals[rng() % 40], out.size() + 4);
        break;
      case 2:
        out.insert(out.end(), {0x48, 0x8B, 0x05});
        relative(globals[rng() % 40], out.size() + 4);
        break;
      case 3:
        out.insert(out.end(), {0xFF, 0x15});
        relative(globals[rng() % 40], out.size() + 4);
        break;
      default: {
        const Bytes& p = kPlain[rng() % 8];
        out.insert(out.end(), p.begin(), p.end());
      }
    }
  }
  out.resize(size);
  return out;
}

}  // namespace qlmrdl::testing
