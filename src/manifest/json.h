// A small JSON reader: exactly what the manifest needs, with bare-code failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"  // AppendUtf8

namespace qlmrdl {

enum class JsonKind : int32_t { Null, Bool, Number, String, Array, Object };

// One record for every kind; only the fields of `kind` mean anything.
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolValue = false;
  bool isUnsigned = false;  // bare decimal digits that fit in 64 bits
  uint64_t unsignedValue = 0;
  double doubleValue = 0.0;
  std::string stringValue;
  std::vector<JsonValue> arrayItems;
  std::map<std::string, JsonValue> objectMembers;  // one entry per key, the last one wins

  // "code 401" when this is not an object or lacks the key.
  const JsonValue& Member(const std::string& key) const;
  std::string MemberString(const std::string& key) const;      // "code 402"
  uint64_t MemberUnsigned(const std::string& key) const;       // "code 403", "code 404"
  const JsonValue& MemberArray(const std::string& key) const;  // "code 405"
  // 0 when absent or not a number; "code 404" for a number that is not an unsigned integer.
  uint64_t OptionalUnsigned(const std::string& key) const;
};

// Nesting deeper than this is refused as malformed, so that hostile input cannot exhaust the
// worker thread's stack; a manifest needs three levels.
constexpr size_t kMaxJsonDepth = 256;

// Cursor of one parse. Every syntax error throws DlException "code 406".
class JsonReader {
 public:
  explicit JsonReader(const std::string& text, size_t start = 0)
      : text(text), length(text.size()), position(start) {}

  JsonValue ParseValue();
  JsonValue ParseObject();
  JsonValue ParseArray();
  JsonValue ParseNumber();
  std::string ParseString();
  uint16_t ReadHex4();

  void SkipWhitespace();
  bool AtEnd() const { return position >= length; }

 private:
  const std::string& text;
  size_t length;
  size_t position;
  size_t depth = 0;
};

// The value of a whole document; a leading UTF-8 byte-order mark is skipped.
JsonValue ParseDocument(const std::string& text);

}  // namespace qlmrdl
