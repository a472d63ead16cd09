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

// Whether a 206 carries exactly bytes first..last of a file of `total` bytes: its Content-Range
// names those bytes and that total or "*", and its Content-Length, when announced (all ones
// when not), their count. A `total` of all ones is not known, and any will do.
bool AnswersExactly(const std::optional<ContentRange>& range, uint64_t contentLength,
                    uint64_t first, uint64_t last, uint64_t total);

// The Range header's value for bytes first..last, or first to the end when last is all ones.
std::string RangeHeaderValue(uint64_t first, uint64_t last = UINT64_MAX);

// Whether `text` can go out as a header's value: no control character that could end the line.
bool IsSafeHeaderValue(std::string_view text);

// What If-Range may carry: the ETag when it is strong, else Last-Modified, else nothing (a weak
// ETag does not promise the same bytes; control characters are never sent back).
std::string RangeValidator(const std::string& etag, const std::string& lastModified);

}  // namespace qlmrdl
