#include <stdlib.h>

#include <optional>

#include "support/proxy_setting.h"

namespace qlmrdl::testing {

namespace {
const char* const kNames[] = {"http_proxy", "https_proxy", "no_proxy", "NO_PROXY"};
}

struct ProxySetting::Saved {
  std::optional<std::string> values[4];
};

ProxySetting::ProxySetting(Scope, const std::string& hostAndPort,
                           const std::vector<std::string>& direct)
    : saved_(std::make_unique<Saved>()) {
  std::string bypass;
  for (const std::string& host : direct)
    bypass += (bypass.empty() ? "" : ",") + host;
  const std::string values[] = {"http://" + hostAndPort, "http://" + hostAndPort, bypass, bypass};
  for (int i = 0; i < 4; ++i) {
    if (const char* old = getenv(kNames[i]))
      saved_->values[i] = old;
    setenv(kNames[i], values[i].c_str(), 1);
  }
}

ProxySetting::~ProxySetting() {
  for (int i = 0; i < 4; ++i) {
    if (saved_->values[i])
      setenv(kNames[i], saved_->values[i]->c_str(), 1);
    else
      unsetenv(kNames[i]);
  }
}

}  // namespace qlmrdl::testing
