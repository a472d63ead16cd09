#include "pipeline/host_pool.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qlmrdl {
namespace {

TEST(HostList, TakesOnlyWellFormedBases) {
  struct Case {
    const char16_t* base;
    bool https;      // accepted without plain HTTP
    bool withPlain;  // accepted with it
  } cases[] = {
      {u"https://cdn.example/installer/eu/", true, true},
      {u"https://cdn.example:8443/", true, true},
      {u"https://[::1]:8443/eu/", true, true},
      {u"http://cdn.example/eu/", false, true},
      {u"https://cdn.example/eu", false, false},
      {u"https://cdn.example", false, false},
      {u"https:///eu/", false, false},
      {u"//cdn.example/eu/", false, false},
      {u"cdn.example/eu/", false, false},
      {u"ftp://cdn.example/eu/", false, false},
      {u"https://cdn.example/a b/", false, false},
      {u"https://cdn.example/eu/?x=/", false, false},
      {u"https://cdn.example/eu/#/", false, false},
      {u"https://cdn.example/e\nu/", false, false},
      {u"https://cdn.\u00e9xample/eu/", false, false},
      {u"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHostBase(c.base, false), c.https) << std::u16string(c.base).size();
    EXPECT_EQ(IsHostBase(c.base, true), c.withPlain) << std::u16string(c.base).size();
  }
}

TEST(HostList, ManifestBaseFirstThenOwnThenMirrorsWithoutRefusedOrRepeated) {
  const std::u16string own = u"https://own.example/eu/";
  const std::vector<std::u16string> hosts =
      JobHosts(u"https://main.example/eu/", {own, u"https://bad.example/eu"},
               {"https://m1.example/eu/", "http://plain.example/eu/", "https://main.example/eu/",
                "https://own.example/eu/", "not a url", "https://m2.example/\xff/",
                "https://m2.example/eu/"},
               false);
  EXPECT_EQ(hosts,
            (std::vector<std::u16string>{u"https://main.example/eu/", own,
                                         u"https://m1.example/eu/", u"https://m2.example/eu/"}));
  EXPECT_EQ(JobHosts(u"http://main.example/eu/", {}, {"http://plain.example/eu/"}, true),
            (std::vector<std::u16string>{u"http://main.example/eu/", u"http://plain.example/eu/"}));
  EXPECT_EQ(SplitHostList("https://a.example/;;https://b.example/x/;"),
            (std::vector<std::u16string>{u"https://a.example/", u"https://b.example/x/"}));
  EXPECT_TRUE(SplitHostList("").empty());
}

}  // namespace
}  // namespace qlmrdl
