// A real nginx serving a folder over HTTPS on 127.0.0.1, started and stopped by the test.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_pki.h"

namespace qlmrdl::testing {

struct NginxOptions {
  std::string limitRate = "0";  // as nginx writes it ("200k"); "0" for full speed
  std::string extraConfig;      // directives added to the server block
};

class NginxServer {
 public:
  // Listens on a port the system picks, so that parallel runs never collide.
  NginxServer(const std::string& root, const TestPki& pki, const std::string& prefix,
              const NginxOptions& options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // `host` names the loopback address: 127.0.0.1, or localhost for clients that match a
  // certificate's DNS names only.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The folder of this repository's scripts (set by the build).
std::string ScriptsDir();

}  // namespace qlmrdl::testing
