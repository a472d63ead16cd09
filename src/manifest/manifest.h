// The manifest that the download server publishes beside the payload parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlmrdl {

struct ManifestPart {
  uint32_t index = 0;
  std::string name;  // a plain file name on the server
  uint64_t size = 0;
  std::string sha256;  // 64 characters; only the length is checked here
};

struct Manifest {
  std::vector<ManifestPart> parts;  // sorted by index: parts[j].index == j + 1
  std::string archiveSha256;
  uint64_t totalCompressedSize = 0;    // the sum of the part sizes when the manifest gives none
  uint64_t totalUncompressedSize = 0;  // 0 when unknown
  // Other bases the parts are served from, as written; the job judges them (host_pool.h).
  std::vector<std::string> mirrors;
};

constexpr size_t kMaxManifestParts = 99;

// Checks the text against the schema; the first failing rule decides the code.
Manifest ParseManifest(const std::string& text);

// "code 101" for an empty name, "code 102" for one holding a slash or a backslash.
void CheckPlainName(const std::string& name);

}  // namespace qlmrdl
