// Folder trees for tests: build one from a list of files, compare two byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace qlmrdl::testing {

// Relative path to content; a path ending in "/" is an (empty) directory.
using Tree = std::map<std::string, std::string>;

void WriteTree(const std::filesystem::path& root, const Tree& tree);

// Every file and directory under root (directories end in "/"), with file contents.
Tree ReadTree(const std::filesystem::path& root);

// Deterministic bytes of three kinds: compressible text, incompressible noise, zeros.
std::string TextBytes(size_t size, uint32_t seed);
std::string NoiseBytes(size_t size, uint32_t seed);

std::string ReadFile(const std::filesystem::path& path);

}  // namespace qlmrdl::testing
