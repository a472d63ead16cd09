#include "net/http_range.h"

#include <algorithm>
#include <charconv>

namespace qlmrdl {

namespace {

// Digits only, no sign or blank, and no overflow.
bool ParseNumber(std::string_view text, uint64_t& value) {
  // Any 19 digits fit in 64 bits, so longer text is refused outright. from_chars stops at the
  // first non-digit, and the end check then rejects text such as "12a".
  if (text.empty() || text.size() > 19)
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit)
    return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  // A slash before the dash would make the length slash - dash - 1 below wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  ContentRange range;
  if (!ParseNumber(value.substr(0, dash), range.first) ||
      !ParseNumber(value.substr(dash + 1, slash - dash - 1), range.last) ||
      range.last < range.first) {
    return std::nullopt;
  }
  const std::string_view total = value.substr(slash + 1);
  // last is inclusive, so 0-99/100 passes and 0-100/100 does not. For "*" total stays all ones.
  if (total != "*" && (!ParseNumber(total, range.total) || range.last >= range.total))
    return std::nullopt;
  return range;
}

bool AnswersExactly(const std::optional<ContentRange>& range, uint64_t contentLength,
                    uint64_t first, uint64_t last, uint64_t total) {
  // Once the bounds match, last >= first and last is below all ones: the count cannot wrap.
  return range && range->first == first && range->last == last &&
         (range->total == UINT64_MAX || total == UINT64_MAX || range->total == total) &&
         (contentLength == UINT64_MAX || contentLength == last - first + 1);
}

std::string RangeHeaderValue(uint64_t first, uint64_t last) {
  std::string value = "bytes=" + std::to_string(first) + "-";
  if (last != UINT64_MAX)
    value += std::to_string(last);
  return value;
}

bool IsSafeHeaderValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

std::string RangeValidator(const std::string& etag, const std::string& lastModified) {
  // The server's text goes back into a request header.
  if (!etag.empty() && etag.rfind("W/", 0) != 0)
    return IsSafeHeaderValue(etag) ? etag : std::string();
  return IsSafeHeaderValue(lastModified) ? lastModified : std::string();
}

}  // namespace qlmrdl
