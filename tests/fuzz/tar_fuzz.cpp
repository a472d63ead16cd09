// Extracts any byte string into a real folder that holds a link pointing outside it, then
// checks that nothing was created or changed outside the destination. The folders are made
// once per process and only the destination is emptied between inputs; inputs of even length
// lend their bytes to the extractor as the pipeline does, odd ones are read through its buffer.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "extract/tar_extractor.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path top, dest, outside;

  Folders() {
    // TMPDIR=/dev/shm keeps the many small file operations of a run in memory.
    std::string pattern = (fs::temp_directory_path() / "qlmr-tar-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    top = pattern.c_str();
    dest = top / "dest";
    outside = top / "outside";
    fs::create_directories(outside);
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  void Reset() {
    fs::remove_all(dest);  // does not follow the link
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "link");
  }

  bool OnlyDestinationTouched() const {
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(top)) {
      (void)entry;
      ++entries;
    }
    return entries == 2 && fs::is_empty(outside);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folders folders;
  folders.Reset();

  size_t offset = 0;
  auto source = [&](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const uint64_t n = std::min<uint64_t>(capacity, size - offset);
    std::copy_n(data + offset, n, buffer);
    offset += n;
    return n;
  };
  auto lend = [&](uint64_t most) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(most, size - offset));
    const std::span<const uint8_t> lent(data + offset, n);
    offset += n;
    return lent;
  };
  const std::atomic<bool> cancel{false};
  try {
    qlmrdl::TarExtractor extractor(source, qlmrdl::Utf8ToWide(folders.dest.string()), cancel);
    if (size % 2 == 0)
      extractor.LendFrom(lend);
    extractor.Run();
  } catch (const std::exception&) {
  }

  if (!folders.OnlyDestinationTouched())
    std::abort();
  return 0;
}
