#include "pipeline/host_pool.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "net/url.h"

namespace qlmrdl {

bool IsHostBase(std::u16string_view base, bool allowPlainHttp) {
  if (base.empty() || base.back() != u'/')
    return false;
  for (const char16_t c : base) {
    if (c <= u' ' || c >= 0x7F || c == u'?' || c == u'#')
      return false;
  }
  const std::u16string_view https = u"https://", http = u"http://";
  const bool secure = base.starts_with(https);
  if (!secure && !base.starts_with(http))
    return false;
  const size_t hostStart = secure ? https.size() : http.size();
  if (hostStart >= base.size() || base[hostStart] == u'/')
    return false;  // no host
  try {
    const UrlParts parts = SplitUrl(base, allowPlainHttp);
    return !parts.host.empty();
  } catch (const DlException&) {
    return false;
  }
}

std::vector<std::u16string> SplitHostList(std::string_view list) {
  std::vector<std::u16string> bases;
  while (!list.empty()) {
    const size_t end = std::min(list.find(';'), list.size());
    if (end > 0)
      bases.push_back(Utf8ToWide(std::string(list.substr(0, end))));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return bases;
}

std::vector<std::u16string> JobHosts(std::u16string manifestBase,
                                     const std::vector<std::u16string>& own,
                                     const std::vector<std::string>& mirrors, bool allowPlainHttp) {
  std::vector<std::u16string> hosts{std::move(manifestBase)};
  auto add = [&](std::u16string base) {
    if (IsHostBase(base, allowPlainHttp) &&
        std::find(hosts.begin(), hosts.end(), base) == hosts.end()) {
      hosts.push_back(std::move(base));
    }
  };
  for (const std::u16string& base : own)
    add(base);
  for (const std::string& base : mirrors) {
    try {
      add(Utf8ToWide(base));
    } catch (const std::exception&) {
      // Not text we can read: not a base either.
    }
  }
  return hosts;
}

}  // namespace qlmrdl
