/*
 * Decodes raw tar bytes into names and sizes without any I/O. The extractor calls the field
 * readers on a complete 512-byte header and ApplyPaxRecords on the data of an extended header.
 */
#include "extract/tar_format.h"

#include <cstring>

namespace qlmrdl {

std::string TarField(const uint8_t* header, size_t offset, size_t width) {
  const auto* begin = reinterpret_cast<const char*>(header + offset);
  // A field filled to its full width has no NUL, so the search is bounded by the width.
  return std::string(begin, strnlen(begin, width));
}

// The digits "00000001750" give 512 + 448 + 40 = 1000. Twelve octal digits are 36 bits at most, so
// the value cannot overflow.
uint64_t ParseTarSize(const uint8_t* field) {
  uint64_t value = 0;
  for (size_t i = 0; i < 12; ++i) {
    const uint8_t c = field[i];
    if (i == 0 && (c == 0 || c == ' '))
      continue;
    if (c < '0' || c > '7')
      break;
    value = value * 8 + (c - '0');
  }
  return value;
}

// Each record is "length key=value" and a newline, and the length counts the whole record with its
// own digits. "16 path=a/b.txt" plus newline has 16 bytes: the blank is at 2, and the 13 bytes
// after it are the record text. A malformed record ends the walk quietly, and paths applied before
// it stay.
void ApplyPaxRecords(std::string_view data, std::string& pendingPath) {
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t space = data.find(' ', offset);
    if (space == std::string_view::npos)
      return;
    size_t p = offset;
    while (p < space && (data[p] == ' ' || data[p] == '\t' || data[p] == '\n' || data[p] == '\r' ||
                         data[p] == '\v' || data[p] == '\f')) {
      ++p;
    }
    if (p < space && data[p] == '+')
      ++p;
    uint64_t length = 0;
    bool digits = false;
    for (; p < space && data[p] >= '0' && data[p] <= '9'; ++p) {
      digits = true;
      length = length * 10 + static_cast<uint64_t>(data[p] - '0');
      // Stopping here keeps a long run of digits from wrapping the 64-bit value.
      if (length > data.size())
        break;
    }
    if (!digits || length == 0 || length > data.size() - offset)
      return;
    // A length that does not even cover its own digits and blank leaves no record text.
    if (offset + length <= space + 1)
      return;
    std::string_view record = data.substr(space + 1, offset + length - space - 1);
    if (!record.empty() && record.back() == '\n')
      record.remove_suffix(1);
    const size_t equals = record.find('=');
    if (equals != std::string_view::npos && record.substr(0, equals) == "path") {
      // A later path record replaces an earlier one, and an empty value makes the extractor fall
      // back to the header's own name.
      pendingPath.assign(record.substr(equals + 1));
    }
    offset += length;
  }
}

}  // namespace qlmrdl
