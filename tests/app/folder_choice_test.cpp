#include "app/folder_choice.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace qlmrdl {
namespace {

constexpr char kNotText[] =
    "This folder cannot be used because its name is not valid UTF-8 text:\n";

TEST(RefusedFolderMessage, ByNameAndExistence) {
  enum Verdict { Used, Missing, NotText };
  struct Case {
    std::string path;
    bool exists;
    Verdict verdict;
  } cases[] = {
      {"/home/user/Games", true, Used},
      {"/home/user/Spiele f\xc3\xbcr \xc3\x84rger & Co", true, Used},
      {"/", true, Used},
      {"/home/user/typed-but-missing", false, Missing},
      {"/tmp/bad\xffname", true, NotText},
      {"/tmp/bad\xffname", false, NotText},      // the name is refused first
      {"/tmp/\xe4", true, NotText},              // Latin-1
      {"/tmp/\xc0\xaf", true, NotText},          // an overlong "/"
      {"/tmp/\x80", true, NotText},              // a lone continuation byte
      {"/tmp/\xed\xa0\x80", true, NotText},      // an encoded surrogate
      {"/tmp/\xf4\x90\x80\x80", true, NotText},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    const auto message = RefusedFolderMessage(c.path, c.exists);
    switch (c.verdict) {
      case Used:
        EXPECT_FALSE(message.has_value()) << c.path;
        break;
      case Missing:
        ASSERT_TRUE(message.has_value()) << c.path;
        EXPECT_EQ(WideToUtf8(*message),
                  "This folder does not exist:\n" + c.path + "\nPlease choose an existing folder.");
        break;
      case NotText:
        ASSERT_TRUE(message.has_value()) << c.path;
        EXPECT_EQ(WideToUtf8(*message).rfind(kNotText, 0), 0u) << c.path;
        break;
    }
  }
  // The refused name is shown with a replacement character where its bytes are not text.
  EXPECT_EQ(WideToUtf8(*RefusedFolderMessage("/tmp/bad\xffname", true)),
            std::string(kNotText) + "/tmp/bad\xef\xbf\xbdname\nPlease choose another folder.");
}

}  // namespace
}  // namespace qlmrdl
