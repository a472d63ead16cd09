// The proxy the platform's settings name for the program, for as long as a test holds it; the
// settings are put back as they were afterwards. Hosts in `direct` bypass it, so that the
// loopback servers of other tests stay direct.
//   Linux: the variables libcurl reads (http_proxy, https_proxy, no_proxy), either scope.
//   Windows: Machine is WinHTTP's machine-wide proxy (what `netsh winhttp set proxy` writes);
//   User is the user's own setting (what Internet Options and Settings write, under HKCU).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qlmrdl::testing {

class ProxySetting {
 public:
  enum class Scope { Machine, User };

  ProxySetting(Scope scope, const std::string& hostAndPort, const std::vector<std::string>& direct);
  ~ProxySetting();
  ProxySetting(const ProxySetting&) = delete;
  ProxySetting& operator=(const ProxySetting&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace qlmrdl::testing
