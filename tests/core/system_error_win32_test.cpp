// The system's own messages on Windows: FormatMessageW's text and the " (win32=N)" suffix.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qlmrdl {
namespace {

TEST(Win32Errors, DescribeUsesTheSystemsSentenceWithoutItsLineEnd) {
  const std::string text = DescribeWin32Error(ERROR_ACCESS_DENIED);
  const std::string suffix = " (win32=5)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  const std::string sentence = text.substr(0, text.size() - suffix.size());
  EXPECT_NE(sentence.find("denied"), std::string::npos) << text;
  EXPECT_NE(sentence.back(), '\n');
  EXPECT_NE(sentence.back(), '\r');
}

TEST(Win32Errors, NumbersWithoutAMessageKeepTheirSuffix) {
  EXPECT_EQ(DescribeWin32Error(0xDEADBEEF), " (win32=3735928559)");
  EXPECT_EQ(DescribeWin32Error(4294967295u), " (win32=4294967295)");
}

TEST(Win32Errors, ThrowWin32ErrorJoinsTextAndDescription) {
  try {
    ThrowWin32Error("failed to create directory: C:\\x", ERROR_PATH_NOT_FOUND);
    FAIL();
  } catch (const DlException& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to create directory: C:\\x: " + DescribeWin32Error(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(std::string(e.what()).find(" (win32=3)"), std::string::npos);
  }
}

}  // namespace
}  // namespace qlmrdl
