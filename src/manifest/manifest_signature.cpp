#include "manifest/manifest_signature.h"

#include <algorithm>
#include <optional>

#include "core/errors.h"

namespace qlmrdl {

std::u16string SignatureUrl(std::u16string_view manifestUrl) {
  manifestUrl = manifestUrl.substr(0, manifestUrl.find(u'#'));
  // Without a query, find gives npos and min turns it into the full length, so ".sig" goes last
  // and the tail is empty.
  const size_t query = std::min(manifestUrl.find(u'?'), manifestUrl.size());
  std::u16string url(manifestUrl.substr(0, query));
  url += u".sig";
  url += manifestUrl.substr(query);
  return url;
}

void CheckManifestSignature(std::string_view manifest, std::string_view signature,
                            const std::vector<EcdsaP256PublicKey>& keys) {
  const std::optional<EcdsaP256Signature> parsed = ParseDerSignature(signature);
  if (parsed) {
    for (const EcdsaP256PublicKey& key : keys) {
      if (VerifyEcdsaP256(key, manifest, *parsed))
        return;
    }
  }
  ThrowError(ErrorCode::kNotSignedByPublisher);
}

}  // namespace qlmrdl
