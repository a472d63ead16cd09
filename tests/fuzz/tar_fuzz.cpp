// Extracts any byte string into a fresh folder that holds a link pointing outside it, then
// checks that nothing was created or changed outside the destination.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "extract/tar_extractor.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // TMPDIR=/dev/shm keeps the many small file operations of a run in memory.
  std::string pattern = (fs::temp_directory_path() / "qlmr-tar-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  const fs::path top(pattern.c_str());
  const fs::path dest = top / "dest";
  const fs::path outside = top / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dest / "link");

  size_t offset = 0;
  auto source = [&](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const uint64_t n = std::min<uint64_t>(capacity, size - offset);
    std::copy_n(data + offset, n, buffer);
    offset += n;
    return n;
  };
  const std::atomic<bool> cancel{false};
  try {
    qlmrdl::TarExtractor extractor(source, qlmrdl::Utf8ToWide(dest.string()), cancel);
    extractor.Run();
  } catch (const std::exception&) {
  }

  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(top)) {
    (void)entry;
    ++entries;
  }
  if (entries != 2 || !fs::is_empty(outside))
    std::abort();
  fs::remove_all(top);
  return 0;
}
