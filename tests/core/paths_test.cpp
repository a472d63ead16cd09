#include "core/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/text.h"

namespace qlmrdl {
namespace {

TEST(FullPath, LexicalRules) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"/a/b", u"/a/b"},
      {u"rel/x", u"/cwd/dir/rel/x"},
      {u"//a///b", u"/a/b"},
      {u"/a/./b/.", u"/a/b"},
      {u"/a/b/../c", u"/a/c"},
      {u"/../../x", u"/x"},
      {u"../../../..", u"/"},
      {u"/a/b/", u"/a/b/"},
      {u"/", u"/"},
      {u"a\\..\\b", u"/cwd/dir/a\\..\\b"},  // a backslash is an ordinary character here
      {u"..x/y..", u"/cwd/dir/..x/y.."},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullPathFrom(c.path, u"/cwd/dir"), c.expected) << WideToUtf8(c.path);
  }
  // Without a usable current directory a relative path comes back unchanged.
  EXPECT_EQ(FullPathFrom(u"rel", u""), u"rel");
}

TEST(FullPath, UsesTheProcessCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(FullPath(u"x/./y"), FullPathFrom(u"x/y", Utf8ToWide(cwd)));
}

TEST(ModuleDirectory, IsTheTestExecutablesFolder) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(ModuleDirectory(), Utf8ToWide(dir));
}

TEST(ResolveFromModuleDirectory, RelativeAndAbsolute) {
  EXPECT_EQ(ResolveFrom(u"./QLMRFullSetup_EU", u"/opt/qlmr"), u"/opt/qlmr/QLMRFullSetup_EU");
  EXPECT_EQ(ResolveFrom(u"/srv//x/../y", u"/opt/qlmr"), u"/srv/y");
  EXPECT_EQ(ResolveFrom(u"", u"/opt/qlmr"), u"");
  EXPECT_EQ(ToLongPath(u"/a/b"), u"/a/b");
}

}  // namespace
}  // namespace qlmrdl
