#include "core/text.h"

#include <gtest/gtest.h>

namespace qlmrdl {
namespace {

TEST(Utf8ToWide, RoundTripsEveryEncodedLength) {
  // 1, 2, 3 and 4-byte sequences, and an embedded NUL.
  const std::string text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z", 12);
  const std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F600\0z", 7));
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(Utf8ToWide, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\uFFFD"},  // lone continuation byte
      {"\xC3", u"\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "a",
       u"\uFFFDa"},                                       // truncated 3-byte, one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong lead is invalid by itself
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},                        // truncated 4-byte
      {"\xFF"
       "b",
       u"\uFFFDb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
}

TEST(WideToUtf8, ReplacesUnpairedSurrogates) {
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0xDE00};
  EXPECT_EQ(WideToUtf8(lone, 4),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  const char16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(WideToUtf8(pair, 2), "\xF0\x9F\x98\x80");
}

TEST(FormatMegabytes, WholeMebibytesGroupedInThrees) {
  EXPECT_EQ(FormatMegabytes(0), u"0");
  EXPECT_EQ(FormatMegabytes(1048575), u"0");
  EXPECT_EQ(FormatMegabytes(1048576), u"1");
  EXPECT_EQ(FormatMegabytes(1073741824), u"1,024");
  EXPECT_EQ(FormatMegabytes(999ull << 20), u"999");
  EXPECT_EQ(FormatMegabytes(1000000ull << 20), u"1,000,000");
  EXPECT_EQ(FormatMegabytes(UINT64_MAX), u"17,592,186,044,415");
}

}  // namespace
}  // namespace qlmrdl
