/*
 * Checks how a URL is split into host, port, path and scheme security, which URLs are refused and
 * with which error code, and how a redirect location is resolved against the URL that was asked
 * for. Each test walks a table and adds the input to a failure's message, so the failing row can
 * be found. The resolving test takes its base from SplitUrl, so it depends on the splitting as
 * well.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "support/errors.h"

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
    // Plain http is allowed here because one row uses it, expecting port 80 and the user and
    // password dropped from the host.
    const UrlParts p = SplitUrl(c.url, true);
    EXPECT_EQ(p.host, c.host) << WideToUtf8(c.url);
    EXPECT_EQ(p.port, c.port) << WideToUtf8(c.url);
    EXPECT_EQ(p.path, c.path) << WideToUtf8(c.url);
    EXPECT_EQ(p.secure, c.secure) << WideToUtf8(c.url);
  }
}

TEST(SplitUrl, Refusals) {
  struct Case {
    const char16_t* url;
    bool allowPlainHttp;
    const char* code;
  } cases[] = {
      {u"", true, "code 302"},
      {u"no scheme", true, "code 302"},
      {u"://host/x", true, "code 302"},
      {u"ht tp://host/x", true, "code 302"},
      {u"https://", true, "code 302"},
      {u"https:///path", true, "code 302"},
      {u"https://:443/x", true, "code 302"},
      {u"https://user@/x", true, "code 302"},
      {u"https://ho st/x", true, "code 302"},
      {u"https://host\\evil/x", true, "code 302"},
      {u"https://host:0/x", true, "code 302"},
      {u"https://host:65536/x", true, "code 302"},
      {u"https://host:12a/x", true, "code 302"},
      {u"https://[::1/x", true, "code 302"},
      {u"https://[::1]x/", true, "code 302"},
      {u"ftp://host/x", true, "code 303"},
      {u"file:///etc/passwd", true, "code 303"},
      {u"http://host/x", false, "code 304"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorOf([&] { SplitUrl(c.url, c.allowPlainHttp); }), c.code)
        << WideToUtf8(c.url);
  }
}

TEST(ResolveUrl, LocationsAgainstTheRequestedUrl) {
  const UrlParts base = SplitUrl(u"https://dl.example/installer/eu/manifest_eu.json?v=2", false);
  struct Case {
    const char16_t* location;
    // Relative locations come back with the port written out, absolute ones unchanged. Four "../"
    // from /installer/eu/ stop at the root, giving /up.json.
    const char16_t* resolved;
  } cases[] = {
      {u"https://cdn.example/x/p01", u"https://cdn.example/x/p01"},
      {u"HTTP://cdn.example/x", u"HTTP://cdn.example/x"},
      {u"//cdn.example/x", u"https://cdn.example/x"},
      {u"/other/m.json", u"https://dl.example:443/other/m.json"},
      {u"/a/./b/../c?q=1", u"https://dl.example:443/a/c?q=1"},
      {u"m2.json", u"https://dl.example:443/installer/eu/m2.json"},
      {u"../us/m.json", u"https://dl.example:443/installer/us/m.json"},
      {u"../../../../up.json", u"https://dl.example:443/up.json"},
      {u"./", u"https://dl.example:443/installer/eu/"},
      {u"?v=3", u"https://dl.example:443/installer/eu/manifest_eu.json?v=3"},
      {u"", u"https://dl.example:443/installer/eu/manifest_eu.json?v=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf8(ResolveUrl(base, c.location)), WideToUtf8(c.resolved))
        << WideToUtf8(c.location);
  }
}

}  // namespace
}  // namespace qlmrdl
