#include "core/errors.h"

#include <string>

#include <gtest/gtest.h>

namespace qlmrdl {
namespace {

TEST(Errors, MessagesAreExactTexts) {
  try {
    ThrowError(ErrorCode::kFileWriteFailed);
  } catch (const DlException& e) {
    EXPECT_STREQ(e.what(), "code 706");
  }
  EXPECT_STREQ(CancelledException().what(), "cancelled by user");
  try {
    ThrowDiskFull(123, 45);
  } catch (const DiskFullException& e) {
    EXPECT_STREQ(e.what(), "disk full");
    EXPECT_EQ(e.requiredBytes, 123u);
    EXPECT_EQ(e.availableBytes, 45u);
  }
}

// A handler meant for ordinary failures must not swallow a cancellation or a full disk.
TEST(Errors, DlExceptionHandlerLetsCancelAndDiskFullPass) {
  auto caughtAsDl = [](auto thrower) {
    try {
      try {
        thrower();
      } catch (const DlException&) {
        return true;
      }
    } catch (const std::runtime_error&) {
    }
    return false;
  };
  EXPECT_TRUE(caughtAsDl([] { ThrowError(ErrorCode::kNoManifestUrl); }));
  EXPECT_FALSE(caughtAsDl([] { ThrowCancelled(); }));
  EXPECT_FALSE(caughtAsDl([] { ThrowDiskFull(0, 0); }));
}

TEST(Errors, FormatSystemErrorTrimsLineEndsAndAppendsNumber) {
  struct Case {
    const char* system;
    uint32_t number;
    const char* expected;
  } cases[] = {
      {"Access is denied.\r\n", 5, "Access is denied. (errno=5)"},
      {"", 7, " (errno=7)"},
      {"\r\n\r\n", 7, " (errno=7)"},
      {"text", 4294967295u, "text (errno=4294967295)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSystemError(c.system, "errno", c.number), c.expected) << c.system;
  }
}

}  // namespace
}  // namespace qlmrdl
