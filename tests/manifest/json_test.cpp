/*
 * Feeds literal texts to ParseDocument and checks either the resulting JsonValue tree or the
 * exception's code text. The malformed cases go through ErrorOf, which turns the outcome into a
 * string; the others parse a document and inspect kind, value fields and accessors directly.
 * Parsing faults all share code 406, while asking a well-formed document for something it does not
 * hold gives codes 401 to 405. The expected values also pin where the parser is lenient, for
 * example with leading zeros, bytes that are not UTF-8 and unfinished exponents.
 */
#include "manifest/json.h"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

// Gives the thrown exception's text, or an empty string when the text parses, so one comparison
// covers both outcomes.
std::string ErrorOf(const std::string& text) {
  return testing::ErrorOf([&] { ParseDocument(text); });
}

TEST(Json, MalformedDocumentsAreCode406) {
  // The last entry is balanced: 1 + (kMaxJsonDepth + 1) opening brackets meet kMaxJsonDepth + 2
  // closing ones. Depth is thus the one rule it can break.
  const std::string bad[] = {
      "",
      " \t\r\n",
      "\xEF\xBB\xBF",
      " \xEF\xBB\xBF{}",  // a BOM not at the very start
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "-",
      ".5",
      "tru",
      "nul",
      "truex",
      "{} {}",
      "\"abc",
      "\"a\\",
      "\"\\x\"",
      "\"a\tb\"",
      "\"\\uD83D\"",
      "\"\\uD83D\\u0041\"",
      "\"\\uDE00\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "[" + std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 2, ']'),
  };
  for (const auto& text : bad)
    EXPECT_EQ(ErrorOf(text), "code 406") << text;
  // Nesting right at the bound still parses.
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(ErrorOf(deep), "");
}

TEST(Json, StringsAndEscapes) {
  struct Case {
    std::string json;
    std::string value;
  } cases[] = {
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
      {"\"\x80\xFF\"", "\x80\xFF"},  // raw high bytes are kept, valid UTF-8 or not
      {"\xEF\xBB\xBF\"x\"", "x"},
      {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    const JsonValue v = ParseDocument(c.json);
    EXPECT_EQ(v.kind, JsonKind::String) << c.json;
    EXPECT_EQ(v.stringValue, c.value) << c.json;
  }
}

// isUnsigned holds for plain digits that fit in 64 bits. 18446744073709551615 still does; one more
// leaves unsignedValue at 0 and the number lives on in doubleValue alone. A sign, point or
// exponent also makes a number a double, even when its value is whole.
TEST(Json, NumberForms) {
  struct Case {
    const char* json;
    bool isUnsigned;
    uint64_t unsignedValue;
    double doubleValue;
  } cases[] = {
      {"007", true, 7, 7.0},
      {"18446744073709551615", true, UINT64_MAX, 18446744073709551615.0},
      {"18446744073709551616", false, 0, 18446744073709551616.0},
      {"-0", false, 0, -0.0},
      {"-.", false, 0, 0.0},
      {"1.", false, 0, 1.0},
      {"1e", false, 0, 1.0},
      {"1.5e2", false, 0, 150.0},
      {"-2.5", false, 0, -2.5},
      {"1e400", false, 0, HUGE_VAL},
      {"1e-400", false, 0, 0.0},
  };
  for (const auto& c : cases) {
    const JsonValue v = ParseDocument(c.json);
    EXPECT_EQ(v.kind, JsonKind::Number) << c.json;
    EXPECT_EQ(v.isUnsigned, c.isUnsigned) << c.json;
    EXPECT_EQ(v.unsignedValue, c.unsignedValue) << c.json;
    EXPECT_EQ(v.doubleValue, c.doubleValue) << c.json;
    // -0.0 equals 0.0 in the comparison above, so the sign needs its own check: "-0" keeps it,
    // "-." does not.
    EXPECT_EQ(std::signbit(v.doubleValue), std::signbit(c.doubleValue)) << c.json;
  }
}

TEST(Json, ObjectsKeepTheLastDuplicateAndCompareKeysAfterUnescaping) {
  const JsonValue v = ParseDocument("{\"a\":1,\"\\u0061\":2,\"A\":3,\"l\":[true,false,null,{}]}");
  ASSERT_EQ(v.objectMembers.size(), 3u);
  EXPECT_EQ(v.MemberUnsigned("a"), 2u);
  EXPECT_EQ(v.MemberUnsigned("A"), 3u);
  const auto& items = v.MemberArray("l").arrayItems;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].boolValue);
  EXPECT_EQ(items[1].kind, JsonKind::Bool);
  EXPECT_FALSE(items[1].boolValue);
  EXPECT_EQ(items[2].kind, JsonKind::Null);
  EXPECT_EQ(items[3].kind, JsonKind::Object);
}

TEST(Json, AccessorCodes) {
  const JsonValue v = ParseDocument(R"({"s":"x","n":1,"f":1.5,"a":[],"o":{}})");
  const JsonValue array = ParseDocument("[1]");
  struct Case {
    std::function<void()> call;
    const char* code;
  } cases[] = {
      {[&] { v.Member("missing"); }, "code 401"},     {[&] { array.Member("s"); }, "code 401"},
      {[&] { v.MemberString("n"); }, "code 402"},     {[&] { v.MemberUnsigned("s"); }, "code 403"},
      {[&] { v.MemberUnsigned("f"); }, "code 404"},   {[&] { v.MemberArray("o"); }, "code 405"},
      {[&] { v.OptionalUnsigned("f"); }, "code 404"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception, expected " << c.code;
    } catch (const DlException& e) {
      EXPECT_STREQ(e.what(), c.code);
    }
  }
  // OptionalUnsigned gives 0 for an absent member, a non-number or a value that is no object. A
  // number that is not unsigned, such as 1.5, still throws 404 above, so a bad number is not taken
  // for a missing one.
  EXPECT_EQ(v.OptionalUnsigned("missing"), 0u);
  EXPECT_EQ(v.OptionalUnsigned("s"), 0u);
  EXPECT_EQ(v.OptionalUnsigned("n"), 1u);
  EXPECT_EQ(array.OptionalUnsigned("n"), 0u);
}

}  // namespace
}  // namespace qlmrdl
