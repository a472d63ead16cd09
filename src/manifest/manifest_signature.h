// The publisher's detached signature beside the manifest: where it is, how large it may be, and
// the rule that a build with trusted keys applies to the manifest's bytes before reading them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ecdsa_p256.h"

namespace qlmrdl {

// A DER signature of P-256 takes at most 72 bytes; anything much larger is not one.
constexpr uint64_t kMaxSignatureSize = 4096;

// The manifest URL with ".sig" after its path: https://h/eu/manifest_eu.json?v=2 gives
// https://h/eu/manifest_eu.json.sig?v=2. A fragment is dropped; it is never sent.
std::u16string SignatureUrl(std::u16string_view manifestUrl);

// Returns when `signature` is one of `keys`' signature of the manifest's exact bytes; throws
// "code 113" otherwise (malformed, made by another key, or over other bytes).
void CheckManifestSignature(std::string_view manifest, std::string_view signature,
                            const std::vector<EcdsaP256PublicKey>& keys);

}  // namespace qlmrdl
