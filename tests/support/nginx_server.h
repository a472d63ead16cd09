// A real nginx serving a folder over HTTPS on 127.0.0.1, started and stopped by the test.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_pki.h"

namespace qlmrdl::testing {

class NginxServer {
 public:
  // `limitRate` as nginx writes it ("200k"); "0" for full speed.
  NginxServer(const std::string& root, const TestPki& pki, const std::string& prefix,
              const std::string& limitRate = "0");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string Url(const std::string& path) const;
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// The folder of this repository's scripts (set by the build).
std::string ScriptsDir();

}  // namespace qlmrdl::testing
