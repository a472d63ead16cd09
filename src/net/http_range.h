// The pieces of HTTP range requests: the Range header we send, the Content-Range we accept and
// the validator that If-Range carries, so that a resumed or ranged body is the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlmrdl {

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;            // inclusive
  uint64_t total = UINT64_MAX;  // all ones for "*"
};

// "bytes 0-99/1000" or "bytes 0-99/*"; nullopt for anything else.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The Range header's value for bytes first..last, or first to the end when last is all ones.
std::string RangeHeaderValue(uint64_t first, uint64_t last = UINT64_MAX);

// Whether `text` can go out as a header's value: no control character that could end the line.
bool IsSafeHeaderValue(std::string_view text);

// What If-Range may carry: the ETag when it is strong, else Last-Modified, else nothing (a weak
// ETag does not promise the same bytes; control characters are never sent back).
std::string RangeValidator(const std::string& etag, const std::string& lastModified);

}  // namespace qlmrdl
