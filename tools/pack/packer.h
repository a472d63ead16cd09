// The publisher's side: a folder becomes a manifest and up to 99 payload parts, ready to be put
// on any static web server beside each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "block_compressor.h"
#include "portable_names.h"

namespace qlmrdl::pack {

struct PackOptions {
  std::string payloadName = "QLMRFullSetup_EU.qlpk";
  std::string manifestName = "manifest_eu.json";
  uint32_t blockSize = 4u << 20;
  uint64_t partSize = 1ull << 30;  // used when partCount is 0
  unsigned partCount = 0;
  unsigned workers = 0;  // 0: one per core
  bool force = false;    // allow a non-empty output folder
  // Pack names that only Windows cannot write as they are (PackResult::unportableNames); those
  // that the downloader refuses or changes on every platform stay refused.
  bool allowUnportableNames = false;
  // A P-256 private key (PEM): the manifest's signature goes beside it as <manifestName>.sig.
  std::filesystem::path signKeyFile;
  // Other bases the parts are served from, written as the manifest's "mirrors"; each an
  // absolute https URL ending in "/".
  std::vector<std::string> mirrors;
};

struct PackedPart {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

struct PackResult {
  std::vector<PackedPart> parts;
  std::string archiveSha256;
  uint64_t totalCompressedSize = 0;
  uint64_t totalUncompressedSize = 0;  // the tar stream's size
  uint64_t files = 0;
  std::vector<NameProblem> unportableNames;  // packed with allowUnportableNames
};

struct PackProgress {
  uint64_t files = 0, totalFiles = 0;
  uint64_t bytesRead = 0, totalBytes = 0;
  uint64_t bytesWritten = 0;
};

// Throws std::runtime_error with a message for the user on any failure; before anything is
// written, for names that would not reach every player's disk as they are, each of them told.
PackResult Pack(const std::filesystem::path& source, const std::filesystem::path& output,
                const PackOptions& options,
                const std::function<void(const PackProgress&)>& progress = {});

// The same for a tar stream that `writeTar` makes as it goes (it hands the stream to the sink
// piece by piece), so that a payload far larger than memory or disk space needs no source
// folder. `files` stays 0: the stream's entries are not read.
PackResult PackTar(const std::function<void(const Sink&)>& writeTar,
                   const std::filesystem::path& output, const PackOptions& options);

// The manifest text for a packed payload.
std::string ManifestJson(const PackResult& result, const std::string& payloadName,
                         const std::vector<std::string>& mirrors = {});

}  // namespace qlmrdl::pack
