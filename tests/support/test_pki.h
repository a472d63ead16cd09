// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made fresh for each test run and written into a temporary folder. Nothing outside the tests
// ever trusts them.
#pragma once

#include <string>

namespace qlmrdl::testing {

struct TestPki {
  std::string caFile;    // PEM certificate of the CA
  std::string certFile;  // PEM server certificate
  std::string keyFile;   // PEM server private key
};

// Writes ca.pem, server.pem and server.key into `folder` (which must exist).
TestPki MakeTestPki(const std::string& folder);

// A fresh P-256 key pair as `openssl genpkey` and `openssl pkey -pubout` write it: the private
// key in `privateFile`, the public key in `publicFile`.
void MakeSigningKey(const std::string& privateFile, const std::string& publicFile);

}  // namespace qlmrdl::testing
