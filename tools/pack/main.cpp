// qlmr-pack [OPTION]... SOURCE_DIR OUTPUT_DIR (see kHelp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"

#include "core/text.h"
#include "packer.h"
#include "pipeline/host_pool.h"

namespace {

constexpr char kName[] = "qlmr-pack";

constexpr char kHelp[] =
    "Usage: qlmr-pack [OPTION]... SOURCE_DIR OUTPUT_DIR\n"
    "Packs the files under SOURCE_DIR into a manifest and payload parts in OUTPUT_DIR, ready\n"
    "to be served by any static web server.\n"
    "\n"
    "Options:\n"
    "      --block-size SIZE     largest block before compression (default 4M, at most 64M)\n"
    "      --part-size SIZE      cut the payload into parts of this size (default 1G)\n"
    "      --parts N             cut the payload into exactly N parts (1 to 99)\n"
    "      --workers N           compression threads (default: one per core)\n"
    "      --payload-name NAME   base name of the parts (default QLMRFullSetup_EU.qlpk)\n"
    "      --manifest-name NAME  manifest file name (default manifest_eu.json)\n"
    "      --sign-key KEY.pem    sign the manifest with this P-256 private key (PEM) into\n"
    "                            MANIFEST_NAME.sig, for builds that trust its public key\n"
    "      --mirror URL          another base URL the parts are served from, written into\n"
    "                            the manifest (an absolute https URL ending in /); may be\n"
    "                            given more than once\n"
    "      --force               write into an output folder that is not empty\n"
    "      --allow-unportable-names\n"
    "                            pack names that the Windows program cannot write as they\n"
    "                            are (case twins, device names, a final dot or space,\n"
    "                            control characters, < > \" | ? *), for Linux players only\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "SIZE is a number of bytes with an optional suffix K, M or G (powers of 1024).\n"
    "Exit status: 0 when the payload was written; 1 when it was not; 2 for a bad command line.\n";

// It does not return, so a check that calls it works as a guard: the code after the check can rely
// on a value in range.
[[noreturn]] void Refuse(const std::string& problem) {
  qlmrdl::cli::Refuse(kName, problem);
}

double Mib(uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  qlmrdl::cli::CommandLine line(kName, kHelp, std::vector<std::string>(argv + 1, argv + argc));
  qlmrdl::pack::PackOptions options;
  while (const auto option = line.NextOption()) {
    const std::string& arg = *option;
    if (arg == "--block-size") {
      options.blockSize = static_cast<uint32_t>(line.NumberValue(1, 64u << 20, true));
    } else if (arg == "--part-size") {
      options.partSize = line.NumberValue(1, UINT64_MAX, true);
    } else if (arg == "--parts") {
      options.partCount = static_cast<unsigned>(line.NumberValue(1, 99));
    } else if (arg == "--workers") {
      options.workers = static_cast<unsigned>(line.NumberValue(1, 1024));
    } else if (arg == "--payload-name") {
      options.payloadName = line.Value();
    } else if (arg == "--manifest-name") {
      options.manifestName = line.Value();
    } else if (arg == "--sign-key") {
      options.signKeyFile = line.Value();
    } else if (arg == "--mirror") {
      const std::string& mirror = line.Value();
      if (!qlmrdl::IsHostBase(qlmrdl::Utf8ToWide(mirror), false))
        Refuse("--mirror needs an absolute https URL ending in /, not " + mirror);
      options.mirrors.push_back(mirror);
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--allow-unportable-names") {
      options.allowUnportableNames = true;
    } else {
      Refuse("unknown option " + arg);
    }
  }
  const auto positional = line.Operands(2, "SOURCE_DIR and OUTPUT_DIR are required");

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
    if (!result.unportableNames.empty()) {
      std::fprintf(stderr,
                   "qlmr-pack: packed with --allow-unportable-names; the Windows program will not "
                   "write %zu of its names as they are:\n%s",
                   result.unportableNames.size(),
                   qlmrdl::pack::NameProblemLines(result.unportableNames).c_str());
    }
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
