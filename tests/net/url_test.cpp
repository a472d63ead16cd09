#include "net/url.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"

namespace qlmrdl {
namespace {

TEST(SplitUrl, Parts) {
  struct Case {
    const char16_t* url;
    const char16_t* host;
    uint16_t port;
    const char16_t* path;
    bool secure;
  } cases[] = {
      {u"https://dl.example/installer/eu/manifest_eu.json", u"dl.example", 443,
       u"/installer/eu/manifest_eu.json", true},
      {u"HTTPS://dl.example:8443", u"dl.example", 8443, u"/", true},
      {u"http://user:pw@host/a?b", u"host", 80, u"/a?b", false},
      {u"https://host?q=1", u"host", 443, u"/?q=1", true},
      {u"https://[::1]:9/x%2F", u"[::1]", 9, u"/x%2F", true},
  };
  for (const auto& c : cases) {
    const UrlParts p = SplitUrl(c.url, true);
    EXPECT_EQ(p.host, c.host) << WideToUtf8(c.url);
    EXPECT_EQ(p.port, c.port) << WideToUtf8(c.url);
    EXPECT_EQ(p.path, c.path) << WideToUtf8(c.url);
    EXPECT_EQ(p.secure, c.secure) << WideToUtf8(c.url);
  }
}

}  // namespace
}  // namespace qlmrdl
