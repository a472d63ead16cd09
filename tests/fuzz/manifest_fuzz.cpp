// Any byte string either parses into a manifest that keeps its promises or fails with a
// DlException; nothing else may happen.
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const qlmrdl::Manifest m = qlmrdl::ParseManifest(text);
    if (m.parts.empty() || m.parts.size() > qlmrdl::kMaxManifestParts)
      std::abort();
    for (size_t j = 0; j < m.parts.size(); ++j) {
      if (m.parts[j].index != j + 1 || m.parts[j].sha256.size() != 64)
        std::abort();
      if (m.parts[j].name.empty() || m.parts[j].name.find_first_of("/\\") != std::string::npos) {
        std::abort();
      }
    }
  } catch (const qlmrdl::DlException&) {
  }
  return 0;
}
