// Writes a folder as a tar stream with libarchive: ustar headers, pax "path" records where a
// name does not fit, regular files and directories only, fixed modes and times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "block_compressor.h"

namespace qlmrdl::pack {

struct TreeTotals {
  uint64_t files = 0;
  uint64_t directories = 0;
  uint64_t bytes = 0;
  std::vector<std::string> names;  // every entry's name in the tar, in its order
};

// Walks the tree in sorted order without reading data; refuses links and special files with a
// message that names them.
TreeTotals ScanTree(const std::filesystem::path& source);

// `progress` is called after each file with the files and bytes done so far.
void WriteTar(const std::filesystem::path& source, const Sink& sink,
              const std::function<void(uint64_t files, uint64_t bytes)>& progress = {});

}  // namespace qlmrdl::pack
