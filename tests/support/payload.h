// Payloads made in memory with the packer's own pieces, for tests that serve them from a
// scripted server or write them into a folder for nginx.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "packer.h"

namespace qlmrdl::testing {

struct Payload {
  std::vector<std::pair<std::string, std::string>> parts;  // name, bytes
  pack::PackResult result;
  std::string manifest;  // JSON text

  // Recomputes digests and sizes after a test changed part bytes, and the manifest with them.
  void Reseal();
  // Writes the manifest as manifest_eu.json and the parts into `folder`.
  void WriteTo(const std::filesystem::path& folder) const;
};

// Encodes `tar` as an "lzms-block" stream cut into `partCount` parts.
Payload MakePayload(const std::string& tar, size_t partCount, uint32_t blockSize = 64 * 1024);

// The tar stream the packer writes for a folder.
std::string TarOf(const std::filesystem::path& folder);

std::string Sha256Of(const std::string& bytes);

}  // namespace qlmrdl::testing
