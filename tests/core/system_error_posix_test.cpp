// The system's own messages on POSIX: strerror's text and the " (errno=N)" suffix.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qlmrdl {
namespace {

TEST(Errors, ThrowSystemErrorUsesTheSystemsMessage) {
  try {
    ThrowSystemError("failed to create directory: /x", ENOENT);
    FAIL();
  } catch (const DlException& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to create directory: /x: No such file or directory (errno=2)");
  }
  // A number without a message still gets its suffix.
  EXPECT_NE(DescribeSystemError(99999).find(" (errno=99999)"), std::string::npos);
}

}  // namespace
}  // namespace qlmrdl
