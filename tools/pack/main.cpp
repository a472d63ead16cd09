// qlmr-pack [options] SOURCE_DIR OUTPUT_DIR
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "packer.h"

namespace {

const char kUsage[] =
    "usage: qlmr-pack [options] SOURCE_DIR OUTPUT_DIR\n"
    "Packs SOURCE_DIR into a manifest and payload parts in OUTPUT_DIR.\n"
    "  --block-size SIZE     largest block before compression (default 4M, at most 64M)\n"
    "  --part-size SIZE      cut the payload into parts of this size (default 1G)\n"
    "  --parts N             cut the payload into exactly N parts (1 to 99)\n"
    "  --workers N           compression threads (default: one per core)\n"
    "  --payload-name NAME   base name of the parts (default QLMRFullSetup_EU.qlpk)\n"
    "  --manifest-name NAME  manifest file name (default manifest_eu.json)\n"
    "  --force               write into an output folder that is not empty\n"
    "SIZE takes the suffixes K, M and G (powers of 1024).\n";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "qlmr-pack: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

uint64_t ParseSize(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str())
    Usage("not a size: " + text);
  const std::string suffix(end);
  const int shift = suffix.empty()  ? 0
                    : suffix == "K" ? 10
                    : suffix == "M" ? 20
                    : suffix == "G" ? 30
                                    : -1;
  if (shift < 0)
    Usage("not a size: " + text);
  return static_cast<uint64_t>(value) << shift;
}

double Mib(uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  qlmrdl::pack::PackOptions options;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        Usage("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--block-size") {
      const uint64_t size = ParseSize(value());
      if (size == 0 || size > (64u << 20))
        Usage("block size must be between 1 and 64M");
      options.blockSize = static_cast<uint32_t>(size);
    } else if (arg == "--part-size") {
      options.partSize = ParseSize(value());
      if (options.partSize == 0)
        Usage("part size must not be 0");
    } else if (arg == "--parts") {
      const uint64_t n = ParseSize(value());
      if (n == 0 || n > 99)
        Usage("the number of parts must be between 1 and 99");
      options.partCount = static_cast<unsigned>(n);
    } else if (arg == "--workers") {
      options.workers = static_cast<unsigned>(ParseSize(value()));
    } else if (arg == "--payload-name") {
      options.payloadName = value();
    } else if (arg == "--manifest-name") {
      options.manifestName = value();
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      Usage("unknown option " + arg);
    } else if (count < 2) {
      positional[count++] = arg;
    } else {
      Usage("too many arguments");
    }
  }
  if (count != 2)
    Usage("SOURCE_DIR and OUTPUT_DIR are required");

  // Compression is slow: show where it stands when someone is watching.
  const bool showProgress = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  auto progress = [&](const qlmrdl::pack::PackProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(200))
      return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double rate = seconds > 0 ? Mib(p.bytesRead) / seconds : 0;
    const double eta = rate > 0 ? Mib(p.totalBytes - p.bytesRead) / rate : 0;
    std::fprintf(
        stderr,
        "\r%llu/%llu files, %.1f/%.1f MiB read, %.1f MiB written, %.1f MiB/s, ETA %.0f s   ",
        static_cast<unsigned long long>(p.files), static_cast<unsigned long long>(p.totalFiles),
        Mib(p.bytesRead), Mib(p.totalBytes), Mib(p.bytesWritten), rate, eta);
  };
  try {
    std::function<void(const qlmrdl::pack::PackProgress&)> report;
    if (showProgress)
      report = progress;
    const auto result = qlmrdl::pack::Pack(positional[0], positional[1], options, report);
    if (showProgress)
      std::fputs("\n", stderr);
    std::fprintf(stderr, "qlmr-pack: %llu files, tar %.1f MiB, payload %.1f MiB in %zu parts\n",
                 static_cast<unsigned long long>(result.files), Mib(result.totalUncompressedSize),
                 Mib(result.totalCompressedSize), result.parts.size());
    return 0;
  } catch (const std::exception& e) {
    if (showProgress)
      std::fputs("\n", stderr);
    std::fprintf(stderr, "qlmr-pack: %s\n", e.what());
    return 1;
  }
}
