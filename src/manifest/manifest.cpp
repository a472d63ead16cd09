#include "manifest/manifest.h"

#include <algorithm>

#include "core/errors.h"
#include "manifest/json.h"

namespace qlmrdl {

void CheckPlainName(const std::string& name) {
  if (name.empty())
    ThrowError(ErrorCode::kEmptyName);
  if (name.find_first_of("/\\") != std::string::npos)
    ThrowError(ErrorCode::kNameWithSlash);
}

Manifest ParseManifest(const std::string& text) {
  const JsonValue document = ParseDocument(text);
  if (document.kind != JsonKind::Object)
    ThrowError(ErrorCode::kManifestNotObject);
  if (document.MemberUnsigned("formatVersion") != 1)
    ThrowError(ErrorCode::kWrongFormatVersion);
  if (document.MemberString("archive") != "tar")
    ThrowError(ErrorCode::kWrongArchive);
  if (document.MemberString("compression") != "lzms-block")
    ThrowError(ErrorCode::kWrongCompression);
  CheckPlainName(document.MemberString("payloadName"));

  Manifest manifest;
  manifest.archiveSha256 = document.MemberString("archiveSha256");
  manifest.totalCompressedSize = document.OptionalUnsigned("totalCompressedSize");
  manifest.totalUncompressedSize = document.OptionalUnsigned("totalUncompressedSize");

  const JsonValue& parts = document.MemberArray("parts");
  if (parts.arrayItems.empty())
    ThrowError(ErrorCode::kNoParts);
  if (parts.arrayItems.size() > kMaxManifestParts)
    ThrowError(ErrorCode::kTooManyParts);

  uint64_t sizeSum = 0;
  manifest.parts.reserve(parts.arrayItems.size());
  for (const JsonValue& element : parts.arrayItems) {
    if (element.kind != JsonKind::Object)
      ThrowError(ErrorCode::kPartNotObject);
    ManifestPart part;
    part.index = static_cast<uint32_t>(element.MemberUnsigned("index"));
    part.name = element.MemberString("name");
    part.size = element.MemberUnsigned("size");
    part.sha256 = element.MemberString("sha256");
    CheckPlainName(part.name);
    if (part.sha256.size() != 64)
      ThrowError(ErrorCode::kBadDigestLength);
    sizeSum += part.size;  // wraps like the unsigned arithmetic it stands for
    manifest.parts.push_back(std::move(part));
  }

  std::stable_sort(manifest.parts.begin(), manifest.parts.end(),
                   [](const ManifestPart& a, const ManifestPart& b) { return a.index < b.index; });
  for (size_t j = 0; j < manifest.parts.size(); ++j) {
    if (manifest.parts[j].index != j + 1)
      ThrowError(ErrorCode::kPartIndexGap);
  }
  if (manifest.totalCompressedSize == 0)
    manifest.totalCompressedSize = sizeSum;
  // Optional and never a reason to refuse the manifest: a list that is not one, or an entry
  // that is not a string, is passed over as an unknown member would be.
  const auto mirrors = document.objectMembers.find("mirrors");
  if (mirrors != document.objectMembers.end() && mirrors->second.kind == JsonKind::Array) {
    for (const JsonValue& entry : mirrors->second.arrayItems) {
      if (entry.kind == JsonKind::String)
        manifest.mirrors.push_back(entry.stringValue);
    }
  }
  return manifest;
}

}  // namespace qlmrdl
