#include "manifest/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/errors.h"

namespace qlmrdl {

namespace {

[[noreturn]] void SyntaxError() {
  ThrowError(ErrorCode::kJsonMalformed);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The longest leading part of token that reads as a decimal number, as a double; the
// conversion ignores the locale.
double LeadingDouble(const char* first, const char* last) {
  const char* p = first;
  bool negative = false;
  if (p < last && (*p == '-' || *p == '+')) {
    // The sign is taken off here and put back at the end, because from_chars does not accept a
    // leading plus.
    negative = *p == '-';
    ++p;
  }
  const char* mantissa = p;
  size_t digits = 0;
  while (p < last && IsDigit(*p))
    ++p, ++digits;
  if (p < last && *p == '.') {
    ++p;
    while (p < last && IsDigit(*p))
      ++p, ++digits;
  }
  if (digits == 0)
    return 0.0;
  const char* end = p;
  if (p < last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < last && (*q == '+' || *q == '-'))
      ++q;
    // An exponent counts only if it has a digit: "1e+" ends before the "e" and reads as 1.
    if (q < last && IsDigit(*q)) {
      while (q < last && IsDigit(*q))
        ++q;
      end = q;
    }
  }
  // from_chars does not take a "1." with nothing after the point; drop that point.
  std::string number(mantissa, end);
  if (const auto dot = number.find('.');
      dot != std::string::npos && (dot + 1 == number.size() || !IsDigit(number[dot + 1]))) {
    // "1.e5" becomes "1e5", which has the same value.
    number.erase(dot, 1);
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports range errors without a value: decide between overflow and underflow
    // by the decimal exponent's sign.
    const auto e = number.find_first_of("eE");
    const bool tiny = e != std::string::npos && number.find('-', e) != std::string::npos;
    value = tiny ? 0.0 : HUGE_VAL;
  }
  return negative ? -value : value;
}

}  // namespace

void JsonReader::SkipWhitespace() {
  while (position < length) {
    const char c = text[position];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      break;
    ++position;
  }
}

JsonValue JsonReader::ParseValue() {
  SkipWhitespace();
  if (AtEnd())
    SyntaxError();
  const char c = text[position];
  const size_t remaining = length - position;
  JsonValue value;
  switch (c) {
    case '"':
      value.kind = JsonKind::String;
      value.stringValue = ParseString();
      return value;
    case '{':
    case '[': {
      // 256 nested containers are accepted and the 257th is refused. The count goes down again
      // after each container, so siblings do not add up.
      if (++depth > kMaxJsonDepth)
        SyntaxError();
      value = c == '{' ? ParseObject() : ParseArray();
      --depth;
      return value;
    }
    case 't':
    case 'f':
      value.kind = JsonKind::Bool;
      // Only the word itself is matched. In "truex" the "x" is left for the caller, which finds no
      // comma, bracket or end of text there and fails.
      if (remaining >= 4 && text.compare(position, 4, "true") == 0) {
        value.boolValue = true;
        position += 4;
      } else if (remaining >= 5 && text.compare(position, 5, "false") == 0) {
        position += 5;
      } else {
        SyntaxError();
      }
      return value;
    case 'n':
      if (remaining < 4 || text.compare(position, 4, "null") != 0)
        SyntaxError();
      position += 4;
      // A fresh JsonValue already has the kind Null.
      return value;
    default:
      if (c == '-' || IsDigit(c))
        return ParseNumber();
      SyntaxError();
  }
}

// Expects the position on the opening brace, as ParseValue leaves it.
JsonValue JsonReader::ParseObject() {
  ++position;
  JsonValue object;
  object.kind = JsonKind::Object;
  SkipWhitespace();
  // The empty object is handled before the loop, which insists on a key. That is also why a comma
  // before the closing brace is refused.
  if (!AtEnd() && text[position] == '}') {
    ++position;
    return object;
  }
  for (;;) {
    SkipWhitespace();
    if (AtEnd() || text[position] != '"')
      SyntaxError();
    std::string key = ParseString();
    SkipWhitespace();
    if (AtEnd() || text[position] != ':')
      SyntaxError();
    ++position;
    // std::move is only a cast here: the key is moved from inside insert_or_assign, after
    // ParseValue has returned. A repeated key overwrites the earlier value.
    object.objectMembers.insert_or_assign(std::move(key), ParseValue());
    SkipWhitespace();
    if (AtEnd())
      SyntaxError();
    const char c = text[position++];
    if (c == '}')
      return object;
    if (c != ',')
      SyntaxError();
  }
}

JsonValue JsonReader::ParseArray() {
  ++position;
  JsonValue array;
  array.kind = JsonKind::Array;
  SkipWhitespace();
  // The empty array needs its own test because ParseValue refuses a closing bracket. For the same
  // reason "[1,]" fails.
  if (!AtEnd() && text[position] == ']') {
    ++position;
    return array;
  }
  for (;;) {
    array.arrayItems.push_back(ParseValue());
    SkipWhitespace();
    if (AtEnd())
      SyntaxError();
    const char c = text[position++];
    if (c == ']')
      return array;
    if (c != ',')
      SyntaxError();
  }
}

// Called with the position on a minus or a digit. Bare digits that fit in 64 bits are kept
// exactly, next to their double form; a sign, point or exponent, or a larger value, leaves only
// the double. So "1.0" and "-1" are numbers that MemberUnsigned refuses with code 404.
JsonValue JsonReader::ParseNumber() {
  const size_t start = position;
  bool plain = true;
  auto skipDigits = [this] {
    while (position < length && IsDigit(text[position]))
      ++position;
  };
  if (text[position] == '-') {
    plain = false;
    ++position;
  }
  skipDigits();
  if (position < length && text[position] == '.') {
    plain = false;
    ++position;
    skipDigits();
  }
  if (position < length && (text[position] == 'e' || text[position] == 'E')) {
    plain = false;
    ++position;
    if (position < length && (text[position] == '+' || text[position] == '-'))
      ++position;
    skipDigits();
  }
  if (position - start == 1 && text[start] == '-')
    SyntaxError();

  JsonValue number;
  number.kind = JsonKind::Number;
  if (plain) {
    uint64_t value = 0;
    bool fits = true;
    for (size_t i = start; i < position; ++i) {
      const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a digit 5 gives exactly
      // UINT64_MAX and passes, while for a digit 6 the bound drops to 1844674407370955160 and the
      // test fails.
      if (value > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (fits) {
      number.isUnsigned = true;
      number.unsignedValue = value;
      number.doubleValue = static_cast<double>(value);
      return number;
    }
  }
  number.doubleValue = LeadingDouble(text.data() + start, text.data() + position);
  return number;
}

// Expects the position on the opening quote and returns with it behind the closing one. Object
// keys are read here too, so escapes in keys are resolved before they are compared.
std::string JsonReader::ParseString() {
  ++position;
  std::string result;
  for (;;) {
    if (AtEnd())
      SyntaxError();
    const char c = text[position++];
    if (c == '"')
      return result;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      SyntaxError();
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    if (AtEnd())
      SyntaxError();
    switch (text[position++]) {
      case '"':
        result.push_back('"');
        break;
      case '/':
        result.push_back('/');
        break;
      case '\\':
        result.push_back('\\');
        break;
      case 'b':
        result.push_back('\b');
        break;
      case 'f':
        result.push_back('\f');
        break;
      case 'n':
        result.push_back('\n');
        break;
      case 'r':
        result.push_back('\r');
        break;
      case 't':
        result.push_back('\t');
        break;
      case 'u': {
        const uint32_t first = ReadHex4();
        // Characters above U+FFFF come as two escapes, a high and a low surrogate. D83D and DE00
        // give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
        if (first >= 0xD800 && first <= 0xDBFF) {
          // The length is tested first, so neither index reads past the end.
          if (length - position < 2 || text[position] != '\\' || text[position + 1] != 'u') {
            SyntaxError();
          }
          position += 2;
          const uint32_t second = ReadHex4();
          if (second < 0xDC00 || second > 0xDFFF)
            SyntaxError();
          AppendUtf8(result, 0x10000 + (first - 0xD800) * 0x400 + (second - 0xDC00));
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
          SyntaxError();
        } else {
          AppendUtf8(result, first);
        }
        break;
      }
      default:
        SyntaxError();
    }
  }
}

uint16_t JsonReader::ReadHex4() {
  if (length - position < 4)
    SyntaxError();
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[position++];
    uint16_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint16_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint16_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint16_t>(c - 'A' + 10);
    } else {
      SyntaxError();
    }
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

JsonValue ParseDocument(const std::string& text) {
  // Starting at 3 steps over the mark, which ParseValue would refuse as an unknown character.
  const size_t start = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  JsonReader reader(text, start);
  JsonValue value = reader.ParseValue();
  reader.SkipWhitespace();
  // Only whitespace may follow the value, so "{} x" is refused as a whole.
  if (!reader.AtEnd())
    SyntaxError();
  return value;
}

const JsonValue& JsonValue::Member(const std::string& key) const {
  if (kind != JsonKind::Object)
    ThrowError(ErrorCode::kJsonMemberMissing);
  const auto it = objectMembers.find(key);
  if (it == objectMembers.end())
    ThrowError(ErrorCode::kJsonMemberMissing);
  return it->second;
}

std::string JsonValue::MemberString(const std::string& key) const {
  const JsonValue& member = Member(key);
  if (member.kind != JsonKind::String)
    ThrowError(ErrorCode::kJsonNotString);
  return member.stringValue;
}

uint64_t JsonValue::MemberUnsigned(const std::string& key) const {
  const JsonValue& member = Member(key);
  if (member.kind != JsonKind::Number)
    ThrowError(ErrorCode::kJsonNotNumber);
  if (!member.isUnsigned)
    ThrowError(ErrorCode::kJsonNotUnsigned);
  return member.unsignedValue;
}

const JsonValue& JsonValue::MemberArray(const std::string& key) const {
  const JsonValue& member = Member(key);
  if (member.kind != JsonKind::Array)
    ThrowError(ErrorCode::kJsonNotArray);
  return member;
}

uint64_t JsonValue::OptionalUnsigned(const std::string& key) const {
  if (kind != JsonKind::Object)
    return 0;
  const auto it = objectMembers.find(key);
  if (it == objectMembers.end() || it->second.kind != JsonKind::Number)
    return 0;
  if (!it->second.isUnsigned)
    ThrowError(ErrorCode::kJsonNotUnsigned);
  return it->second.unsignedValue;
}

}  // namespace qlmrdl
