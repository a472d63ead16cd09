#include "packer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "block_compressor.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "json_string.h"
#include "manifest/manifest.h"
#include "manifest_signer.h"
#include "pipeline/host_pool.h"
#include "portable_names.h"
#include "tar_writer.h"

namespace qlmrdl::pack {

namespace fs = std::filesystem;

namespace {

// A file written through a plain descriptor; the stream can be far larger than memory.
class OutputFile {
 public:
  explicit OutputFile(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw std::runtime_error("cannot create " + path.string());
  }
  ~OutputFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // A single write may take fewer bytes than asked, so the loop goes on from where it stopped; a
  // call interrupted by a signal is tried again.
  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n <= 0) {
        if (n < 0 && errno == EINTR)
          continue;
        throw std::runtime_error("cannot write " + path_.string());
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  // Some file systems report a failed write only on closing, so a file counts as written once this
  // returns. The destructor closes without a check and serves the error paths; fd_ -1 tells it
  // that nothing is left to do.
  void Close() {
    if (::close(fd_) != 0)
      throw std::runtime_error("cannot write " + path_.string());
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

std::string PartName(const std::string& payload, size_t index) {
  char suffix[8];
  // Index 1 gives ".001". The buffer holds the dot, three digits and the terminator with room to
  // spare for the allowed part counts.
  std::snprintf(suffix, sizeof suffix, ".%03zu", index);
  return payload + suffix;
}

// Cuts the stream file into parts, hashing each part and the whole stream on the way.
void SplitIntoParts(const fs::path& stream, const fs::path& output, const std::string& payload,
                    uint64_t total, size_t count, uint64_t partSize, PackResult& result) {
  std::ifstream in(stream, std::ios::binary);
  std::vector<uint8_t> buffer(4 << 20);
  Sha256Hasher archive;
  uint64_t offset = 0;
  for (size_t i = 1; i <= count; ++i) {
    PackedPart part;
    part.name = PartName(payload, i);
    // The last part with data takes what is left, and parts after it get size 0. Those are still
    // created, hashed and listed, so that the number of parts is the one asked for.
    part.size = std::min(partSize, total - offset);
    OutputFile file(output / part.name);
    Sha256Hasher hasher;
    for (uint64_t left = part.size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
      if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n))) {
        throw std::runtime_error("cannot read back " + stream.string());
      }
      file.Write(buffer.data(), n);
      hasher.Update(buffer.data(), n);
      // The same bytes feed both hashes, so one pass over the stream is enough, and archiveSha256
      // equals the hash of the parts joined in order.
      archive.Update(buffer.data(), n);
      left -= n;
    }
    file.Close();
    offset += part.size;
    part.sha256 = hasher.FinishHex();
    result.parts.push_back(std::move(part));
  }
  result.archiveSha256 = archive.FinishHex();
}

}  // namespace

std::string ManifestJson(const PackResult& result, const std::string& payloadName,
                         const std::vector<std::string>& mirrors) {
  std::string json =
      "{\n  \"formatVersion\": 1,\n  \"archive\": \"tar\",\n"
      "  \"compression\": \"lzms-block\",\n  \"payloadName\": " +
      cli::JsonString(payloadName) + ",\n  \"archiveSha256\": \"" + result.archiveSha256 +
      "\",\n  \"totalCompressedSize\": " + std::to_string(result.totalCompressedSize) +
      ",\n  \"totalUncompressedSize\": " + std::to_string(result.totalUncompressedSize) +
      ",\n  \"parts\": [\n";
  for (size_t i = 0; i < result.parts.size(); ++i) {
    const PackedPart& p = result.parts[i];
    json += "    {\"index\": " + std::to_string(i + 1) + ", \"name\": " + cli::JsonString(p.name) +
            ", \"size\": " + std::to_string(p.size) + ", \"sha256\": \"" + p.sha256 + "\"}" +
            (i + 1 < result.parts.size() ? ",\n" : "\n");
  }
  json += "  ]";
  if (!mirrors.empty()) {
    json += ",\n  \"mirrors\": [";
    for (size_t i = 0; i < mirrors.size(); ++i)
      json += (i > 0 ? ", " : "") + cli::JsonString(mirrors[i]);
    json += "]";
  }
  return json + "\n}\n";
}

namespace {

// Through a hidden file beside it, so that a server never serves half of it.
void WriteFileAtomically(const fs::path& path, const std::string& bytes) {
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp";
  // The temporary file has to be in the same folder, because a rename replaces its target in one
  // step only within one file system.
  const fs::path temporary = path.parent_path() / name;
  OutputFile file(temporary);
  file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  file.Close();
  fs::rename(temporary, path);
}

void CheckOptions(const PackOptions& options) {
  try {
    CheckPlainName(options.payloadName);
    CheckPlainName(options.manifestName);
  } catch (const std::exception&) {
    throw std::runtime_error("payload and manifest names must be plain file names");
  }
  for (const std::string& mirror : options.mirrors) {
    bool base = false;
    try {
      base = IsHostBase(Utf8ToWide(mirror), false);
    } catch (const std::exception&) {
      // not UTF-8: not a URL either
    }
    if (!base)
      throw std::runtime_error("a mirror must be an absolute https URL ending in /: " + mirror);
  }
  if (options.partCount > kMaxManifestParts) {
    throw std::runtime_error("at most 99 parts are allowed");
  }
  if (options.partCount == 0 && options.partSize == 0) {
    throw std::runtime_error("the part size must not be 0");
  }
}

// Refuses the tree for its bad names, all of them in one message; gives back those that
// allowUnportableNames lets through.
std::vector<NameProblem> CheckNames(const fs::path& source, const TreeTotals& totals,
                                    const PackOptions& options) {
  std::vector<NameProblem> passed, refused;
  for (NameProblem& problem : FindUnportableNames(totals.names)) {
    if (options.allowUnportableNames && !problem.everywhere)
      passed.push_back(std::move(problem));
    else
      refused.push_back(std::move(problem));
  }
  if (refused.empty())
    return passed;
  const auto everywhere = std::count_if(refused.begin(), refused.end(),
                                        [](const NameProblem& p) { return p.everywhere; });
  throw std::runtime_error(
      std::to_string(refused.size()) + (refused.size() == 1 ? " name" : " names") + " under " +
      source.string() + " would not reach the players' disks as they are; nothing was packed:\n" +
      NameProblemLines(refused) +
      (everywhere == 0
           ? "Rename them, or pack for Linux players only with --allow-unportable-names."
       : everywhere == static_cast<ptrdiff_t>(refused.size())
           ? "Rename them: the downloader refuses or changes such names on every platform, so "
             "--allow-unportable-names does not pass them."
           : "Rename them (--allow-unportable-names passes only those that Windows alone "
             "cannot write)."));
}

// Compresses what `writeTar` sends to the compressor into a stream file beside the parts, then
// cuts that into parts and writes the manifest.
PackResult PackStream(const fs::path& output, const PackOptions& options,
                      const std::function<void(BlockCompressor&)>& writeTar) {
  // A key that cannot sign is refused before anything is written, not after the compression.
  std::unique_ptr<ManifestSigner> signer;
  if (!options.signKeyFile.empty())
    signer = std::make_unique<ManifestSigner>(options.signKeyFile);
  std::error_code ec;
  fs::create_directories(output, ec);
  if (!fs::is_directory(output))
    throw std::runtime_error("cannot create " + output.string());
  if (!options.force && !fs::is_empty(output)) {
    throw std::runtime_error("output folder is not empty (use --force): " + output.string());
  }

  PackResult result;
  const fs::path stream = output / ("." + options.payloadName + ".stream");
  {
    OutputFile file(stream);
    const unsigned workers =
        options.workers != 0 ? options.workers : std::max(1u, std::thread::hardware_concurrency());
    BlockCompressor compressor(
        options.blockSize, workers,
        [&file](const uint8_t* data, size_t size) { file.Write(data, size); });
    writeTar(compressor);
    compressor.Finish();
    file.Close();
    result.totalUncompressedSize = compressor.bytesIn();
    result.totalCompressedSize = compressor.bytesOut();
  }

  const uint64_t total = result.totalCompressedSize;
  // A part count cuts the payload evenly (the last parts may be empty); a part size makes full
  // parts and a shorter last one.
  size_t count = options.partCount;
  uint64_t partSize = options.partSize;
  if (count != 0) {
    partSize = (total + count - 1) / count;
  } else {
    count = static_cast<size_t>(std::max<uint64_t>(1, (total + partSize - 1) / partSize));
  }
  if (count > kMaxManifestParts) {
    fs::remove(stream, ec);
    throw std::runtime_error("the payload needs " + std::to_string(count) +
                             " parts of that size; at most 99 are allowed");
  }
  SplitIntoParts(stream, output, options.payloadName, total, count, partSize, result);
  fs::remove(stream, ec);

  const std::string json = ManifestJson(result, options.payloadName, options.mirrors);
  // The signature first, so that a signed manifest never stands without it; a signature left
  // from an earlier run would not match the new manifest.
  const fs::path signature = output / (options.manifestName + ".sig");
  if (signer)
    WriteFileAtomically(signature, signer->Sign(json));
  else
    fs::remove(signature, ec);
  WriteFileAtomically(output / options.manifestName, json);
  return result;
}

}  // namespace

PackResult Pack(const fs::path& source, const fs::path& output, const PackOptions& options,
                const std::function<void(const PackProgress&)>& progress) {
  CheckOptions(options);
  const TreeTotals totals = ScanTree(source);
  std::vector<NameProblem> unportable = CheckNames(source, totals, options);
  PackResult result = PackStream(output, options, [&](BlockCompressor& compressor) {
    PackProgress state{0, totals.files, 0, totals.bytes, 0};
    WriteTar(
        source, [&compressor](const uint8_t* data, size_t size) { compressor.Write(data, size); },
        [&](uint64_t files, uint64_t bytes) {
          if (!progress)
            return;
          state.files = files;
          state.bytesRead = bytes;
          state.bytesWritten = compressor.bytesOut();
          progress(state);
        });
  });
  result.files = totals.files;
  result.unportableNames = std::move(unportable);
  return result;
}

PackResult PackTar(const std::function<void(const Sink&)>& writeTar, const fs::path& output,
                   const PackOptions& options) {
  CheckOptions(options);
  return PackStream(output, options, [&](BlockCompressor& compressor) {
    writeTar([&compressor](const uint8_t* data, size_t size) { compressor.Write(data, size); });
  });
}

}  // namespace qlmrdl::pack
