// qlmr-bench-stage MODE ...: one stage of the pipeline alone, from local files.
//   sha2 FILE...          hashes every byte twice, as the part stream does
//   lzms FILE...          decodes the concatenated "lzms-block" stream, output discarded
//   lzms-to FILE OUT FILE...  decodes the stream into OUT (a plain tar)
//   tar TAR DEST          extracts a plain tar with the Tar extractor
//   http URL [CA]         reads a body through the HTTP client in 4 MiB reads, discarded
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/lzms_block_reader.h"
#include "core/paths.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "extract/tar_extractor.h"
#include "net/http_client.h"

namespace {

// The files one after the other as one Byte source.
qlmrdl::ByteSource Files(std::vector<std::string> paths) {
  struct State {
    std::vector<std::string> paths;
    size_t next = 0;
    int fd = -1;
  };
  auto state = std::make_shared<State>();
  state->paths = std::move(paths);
  return [state](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    uint64_t got = 0;
    while (got < capacity) {
      if (state->fd < 0) {
        if (state->next >= state->paths.size())
          break;
        state->fd = open(state->paths[state->next++].c_str(), O_RDONLY | O_CLOEXEC);
        if (state->fd < 0)
          throw std::runtime_error("cannot open input");
      }
      const ssize_t n = read(state->fd, buffer + got, capacity - got);
      if (n < 0)
        throw std::runtime_error("cannot read input");
      if (n == 0) {
        close(state->fd);
        state->fd = -1;
        continue;
      }
      got += static_cast<uint64_t>(n);
    }
    return got;
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qlmr-bench-stage sha2|lzms|lzms-to|tar ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "sha2") {
      auto source = Files(std::vector<std::string>(argv + 2, argv + argc));
      std::vector<uint8_t> buffer(4 << 20);
      qlmrdl::Sha256Hasher a, b;
      while (uint64_t n = source(buffer.data(), buffer.size())) {
        a.Update(buffer.data(), n);
        b.Update(buffer.data(), n);
      }
      std::printf("%s\n", a.FinishHex().c_str());
    } else if (mode == "lzms" || mode == "lzms-to") {
      const int first = mode == "lzms" ? 2 : 3;
      qlmrdl::LzmsBlockReader reader(Files(std::vector<std::string>(argv + first, argv + argc)));
      const int out = mode == "lzms" ? -1 : open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::vector<uint8_t> buffer(4 << 20);
      uint64_t total = 0;
      while (uint64_t n = reader.Read(buffer.data(), buffer.size())) {
        if (out >= 0 && write(out, buffer.data(), n) != static_cast<ssize_t>(n))
          return 1;
        total += n;
      }
      if (out >= 0)
        close(out);
      std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
    } else if (mode == "http") {
      qlmrdl::HttpClient client{{.extraCaFile = argc > 3 ? argv[3] : ""}};
      auto response = client.OpenWithRetry(qlmrdl::Utf8ToWide(argv[2]));
      std::vector<uint8_t> buffer(4 << 20);
      uint64_t total = 0;
      while (uint64_t n = response->Read(buffer.data(), buffer.size()))
        total += n;
      std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
    } else if (mode == "tar" && argc == 4) {
      const std::atomic<bool> cancel{false};
      qlmrdl::TarExtractor extractor(Files({argv[2]}),
                                     qlmrdl::FullPath(qlmrdl::Utf8ToWide(argv[3])), cancel);
      extractor.Run();
    } else {
      std::fprintf(stderr, "qlmr-bench-stage: unknown mode\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qlmr-bench-stage: %s\n", e.what());
    return 1;
  }
  return 0;
}
