// The publisher's signature of a manifest: ECDSA P-256 over SHA-256 of its exact bytes, in the
// DER form `openssl dgst -sha256 -sign` writes, so that the same tool checks it by hand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qlmrdl::pack {

class ManifestSigner {
 public:
  // Loads a P-256 private key from a PEM file (not encrypted); std::runtime_error with a message
  // for the user when it cannot be read or is another kind of key.
  explicit ManifestSigner(const std::filesystem::path& keyFile);
  ~ManifestSigner();
  ManifestSigner(const ManifestSigner&) = delete;
  ManifestSigner& operator=(const ManifestSigner&) = delete;

  std::string Sign(std::string_view manifest) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace qlmrdl::pack
