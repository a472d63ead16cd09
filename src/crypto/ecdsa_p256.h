// ECDSA over the P-256 curve with SHA-256: the publisher's signature on the manifest. The
// portable side reads keys and signatures in their usual encodings; verification is the
// platform's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qlmrdl {

// The public point: X then Y, 32 big-endian bytes each.
struct EcdsaP256PublicKey {
  std::array<uint8_t, 64> point{};
};

// r then s, 32 big-endian bytes each.
using EcdsaP256Signature = std::array<uint8_t, 64>;

// A P-256 public key as `openssl pkey -pubout` writes it: PEM, or the base64 between its
// BEGIN and END lines. Nothing else is accepted: another curve or algorithm, a compressed point,
// a private key, bytes after the key.
std::optional<EcdsaP256PublicKey> ParsePublicKey(std::string_view text);

// Keys separated by blanks, ';' or new lines, each as ParsePublicKey takes it; "code 113" when
// one is not a key.
std::vector<EcdsaP256PublicKey> ParsePublicKeys(std::string_view text);

// The DER signature `openssl dgst -sign` writes (SEQUENCE of the INTEGERs r and s), in its one
// canonical form: minimal lengths, no sign byte that is not needed, nothing after it, r and s
// positive and at most 32 bytes.
std::optional<EcdsaP256Signature> ParseDerSignature(std::string_view der);

// Whether `signature` is the key's signature of SHA-256(message). False also when the platform
// cannot verify at all.
bool VerifyEcdsaP256(const EcdsaP256PublicKey& key, std::string_view message,
                     const EcdsaP256Signature& signature);

}  // namespace qlmrdl
