#include "support/payload.h"

#include <fstream>

#include "block_compressor.h"
#include "crypto/sha256.h"
#include "tar_writer.h"

namespace qlmrdl::testing {

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hasher::DigestHex(bytes);
}

std::string TarOf(const std::filesystem::path& folder) {
  std::string tar;
  pack::WriteTar(folder, [&tar](const uint8_t* d, size_t n) {
    tar.append(reinterpret_cast<const char*>(d), n);
  });
  return tar;
}

void Payload::Reseal() {
  std::string all;
  result.parts.clear();
  for (const auto& [name, bytes] : parts) {
    result.parts.push_back({name, bytes.size(), Sha256Of(bytes)});
    all += bytes;
  }
  // The archive digest is taken over the parts joined in order, so reordering them changes it.
  result.archiveSha256 = Sha256Of(all);
  result.totalCompressedSize = all.size();
  manifest = pack::ManifestJson(result, "payload.qlpk");
}

void Payload::WriteTo(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "manifest_eu.json", std::ios::binary) << manifest;
  for (const auto& [name, bytes] : parts) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
}

Payload MakePayload(const std::string& tar, size_t partCount, uint32_t blockSize) {
  std::string stream;
  pack::BlockCompressor compressor(blockSize, 2, [&stream](const uint8_t* d, size_t n) {
    stream.append(reinterpret_cast<const char*>(d), n);
  });
  compressor.Write(reinterpret_cast<const uint8_t*>(tar.data()), tar.size());
  compressor.Finish();

  Payload payload;
  payload.result.totalUncompressedSize = tar.size();
  // Rounded up so that the parts cover the whole stream: 10 bytes in 3 parts give 4, 4 and 2.
  const size_t partSize = (stream.size() + partCount - 1) / partCount;
  for (size_t i = 0; i < partCount; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "payload.qlpk.%03zu", i + 1);
    // Rounding up can use the stream up early: 5 bytes in 4 parts have size 2 and offset 6 for the
    // last, which is clamped to 5 and gives an empty part.
    const size_t at = std::min(stream.size(), i * partSize);
    payload.parts.emplace_back(name, stream.substr(at, std::min(partSize, stream.size() - at)));
  }
  payload.Reseal();
  return payload;
}

}  // namespace qlmrdl::testing
