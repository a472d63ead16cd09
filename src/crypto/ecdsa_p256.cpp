#include "crypto/ecdsa_p256.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace qlmrdl {

namespace {

// SubjectPublicKeyInfo of an uncompressed P-256 point, up to the point's 64 bytes:
// id-ecPublicKey, prime256v1, a BIT STRING of 66 bytes whose content starts with 04.
constexpr uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                   0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                   0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Standard base64 with padding; blanks between characters are skipped.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (!IsBlank(c))
      digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 4 != 0)
    return std::nullopt;
  const size_t padding = digits.ends_with("==") ? 2 : digits.ends_with("=") ? 1 : 0;
  std::string out;
  uint32_t bits = 0;
  for (size_t i = 0; i < digits.size() - padding; ++i) {
    const int v = Base64Value(digits[i]);
    if (v < 0)
      return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (i % 4 == 3)
      for (int shift = 16; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(bits >> shift & 0xFF));
  }
  // The bits the padding leaves over must be zero, so that each key has one spelling.
  if (padding == 1) {
    if ((bits & 0x3) != 0)
      return std::nullopt;
    out.push_back(static_cast<char>(bits >> 10 & 0xFF));
    out.push_back(static_cast<char>(bits >> 2 & 0xFF));
  } else if (padding == 2) {
    if ((bits & 0xF) != 0)
      return std::nullopt;
    out.push_back(static_cast<char>(bits >> 4 & 0xFF));
  }
  return out;
}

// The base64 body of a PEM "PUBLIC KEY" block, or the text itself when it has no PEM lines.
std::optional<std::string_view> PemBody(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  if (text.find("-----") == std::string_view::npos)
    return text;
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
    return std::nullopt;
  const auto blank = [](std::string_view s) { return std::all_of(s.begin(), s.end(), IsBlank); };
  if (!blank(text.substr(0, begin)) || !blank(text.substr(end + kEnd.size())))
    return std::nullopt;
  return text.substr(begin + kBegin.size(), end - begin - kBegin.size());
}

// One INTEGER of a DER signature at `at`, as 32 big-endian bytes; moves `at` past it.
bool ReadDerInteger(std::string_view der, size_t& at, uint8_t* out) {
  if (der.size() - at < 2 || static_cast<uint8_t>(der[at]) != 0x02)
    return false;
  const size_t length = static_cast<uint8_t>(der[at + 1]);
  at += 2;
  if (length == 0 || length > 33 || der.size() - at < length)
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(der.data() + at);
  at += length;
  if (bytes[0] & 0x80)
    return false;  // negative
  size_t skip = 0;
  if (bytes[0] == 0) {
    if (length == 1 || !(bytes[1] & 0x80))
      return false;  // zero, or a sign byte that is not needed
    skip = 1;
  }
  if (length - skip > 32)
    return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - (length - skip), bytes + skip, length - skip);
  return true;
}

}  // namespace

std::optional<EcdsaP256PublicKey> ParsePublicKey(std::string_view text) {
  const std::optional<std::string_view> body = PemBody(text);
  if (!body)
    return std::nullopt;
  const std::optional<std::string> der = DecodeBase64(*body);
  if (!der || der->size() != sizeof kSpkiPrefix + 64 ||
      std::memcmp(der->data(), kSpkiPrefix, sizeof kSpkiPrefix) != 0) {
    return std::nullopt;
  }
  EcdsaP256PublicKey key;
  std::memcpy(key.point.data(), der->data() + sizeof kSpkiPrefix, 64);
  return key;
}

std::vector<EcdsaP256PublicKey> ParsePublicKeys(std::string_view text) {
  std::vector<EcdsaP256PublicKey> keys;
  while (!text.empty()) {
    const size_t end = std::min(text.find(';'), text.size());
    const std::string_view item = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (std::all_of(item.begin(), item.end(), IsBlank))
      continue;
    const std::optional<EcdsaP256PublicKey> key = ParsePublicKey(item);
    if (!key)
      ThrowError(ErrorCode::kNotSignedByPublisher);
    keys.push_back(*key);
  }
  return keys;
}

std::optional<EcdsaP256Signature> ParseDerSignature(std::string_view der) {
  // Two INTEGERs of at most 33 bytes each keep the SEQUENCE's length below 128: short form.
  if (der.size() < 2 || static_cast<uint8_t>(der[0]) != 0x30 ||
      size_t{static_cast<uint8_t>(der[1])} != der.size() - 2 || (der[1] & 0x80) != 0) {
    return std::nullopt;
  }
  EcdsaP256Signature signature;
  size_t at = 2;
  if (!ReadDerInteger(der, at, signature.data()) || !ReadDerInteger(der, at, signature.data() + 32))
    return std::nullopt;
  if (at != der.size())
    return std::nullopt;
  return signature;
}

}  // namespace qlmrdl
