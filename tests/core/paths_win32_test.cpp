// Windows path rules: GetFullPathNameW, the program's folder, drive and network paths, the
// long-path prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace qlmrdl {
namespace {

TEST(Win32FullPath, PlatformRules) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\a\\b", u"C:\\a\\b"},
      {u"C:/a/./b/../c", u"C:\\a\\c"},
      {u"C:\\a\\b\\", u"C:\\a\\b\\"},
      {u"\\\\server\\share\\x\\..\\y", u"\\\\server\\share\\y"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullPath(c.path), c.expected) << WideToUtf8(c.path);
  }
  // A relative path hangs off the current directory.
  EXPECT_EQ(FullPath(u"x/./y"), CurrentDirectory() + u"\\x\\y");
}

TEST(Win32ToLongPath, PrefixForEveryFullPath) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"C:\\a", u"\\\\?\\C:\\a"},
      {u"D:/games/x", u"\\\\?\\D:\\games\\x"},
      {u"\\\\server\\share\\dir", u"\\\\?\\UNC\\server\\share\\dir"},
      {u"//server/share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLongPath(c.path), c.expected) << WideToUtf8(c.path);
  }
}

TEST(Win32ResolveFrom, DriveAndNetworkPathsAreAbsolute) {
  EXPECT_EQ(ResolveFrom(u".\\QLMRFullSetup_EU", u"C:\\Games"), u"C:\\Games\\QLMRFullSetup_EU");
  EXPECT_EQ(ResolveFrom(u"./QLMRFullSetup_EU", u"C:"), u"C:\\QLMRFullSetup_EU");
  EXPECT_EQ(ResolveFrom(u"D:\\x\\..\\y", u"C:\\Games"), u"D:\\y");
  EXPECT_EQ(ResolveFrom(u"\\\\srv\\share\\d", u"C:\\Games"), u"\\\\srv\\share\\d");
  // One leading backslash is not a drive's root here: it hangs off the program's folder.
  EXPECT_EQ(ResolveFrom(u"\\sub", u"C:\\Games"), u"C:\\Games\\sub");
  EXPECT_EQ(ResolveFrom(u"", u"C:\\Games"), u"");
}

TEST(Win32ModuleDirectory, IsTheTestProgramsFolder) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::u16string expected(reinterpret_cast<const char16_t*>(exe), n);
  expected.resize(expected.find_last_of(u"\\/"));
  EXPECT_EQ(ModuleDirectory(), expected);
  EXPECT_EQ(ResolveFromModuleDirectory(u"./QLMRFullSetup_EU"), expected + u"\\QLMRFullSetup_EU");
}

}  // namespace
}  // namespace qlmrdl
