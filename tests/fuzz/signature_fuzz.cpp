// Any byte string, read as the manifest's DER signature and as a public key text, either parses
// or is refused; a signature that parses is in its one canonical form (encoding it again gives
// the same bytes), and is then checked against a fixed key and manifest without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "crypto/ecdsa_p256.h"
#include "manifest/manifest_signature.h"

namespace {

// INTEGER of a 32-byte big-endian value in minimal form.
std::string DerInteger(const uint8_t* value) {
  size_t skip = 0;
  while (skip < 31 && value[skip] == 0)
    ++skip;
  std::string bytes(reinterpret_cast<const char*>(value + skip), 32 - skip);
  if (static_cast<uint8_t>(bytes[0]) & 0x80)
    bytes.insert(bytes.begin(), '\0');
  return std::string{'\x02', static_cast<char>(bytes.size())} + bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto signature = qlmrdl::ParseDerSignature(input)) {
    const std::string body = DerInteger(signature->data()) + DerInteger(signature->data() + 32);
    if (std::string{'\x30', static_cast<char>(body.size())} + body != input)
      std::abort();
    static const qlmrdl::EcdsaP256PublicKey key = *qlmrdl::ParsePublicKey(
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq2HZRtmiaLgXwdpkBwjJGbQn+PIe"
        "p9V6m29HxWfEFmmT5GHFQhTr5P0Xp0SeiiWVjUx6YUo7jbfu4ClBqLEOUg==");
    try {
      qlmrdl::CheckManifestSignature("{\"formatVersion\": 1, \"parts\": []}\n", input, {key});
    } catch (const qlmrdl::DlException&) {
    }
  }
  (void)qlmrdl::ParsePublicKey(input);
  try {
    (void)qlmrdl::ParsePublicKeys(input);
  } catch (const qlmrdl::DlException&) {
  }
  return 0;
}
