// Conversions between the narrow (UTF-8) and wide (UTF-16) texts, and the megabyte format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlmrdl {

// Each maximal invalid UTF-8 subsequence becomes one U+FFFD; embedded NULs are kept.
std::u16string Utf8ToWide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::string WideToUtf8(const char16_t* units, size_t count);

// Whole mebibytes, remainder dropped, digits grouped in threes with ",": 1073741824 -> "1,024".
std::u16string FormatMegabytes(uint64_t bytes);

// Appends one code point in UTF-8 (RFC 3629).
void AppendUtf8(std::string& target, uint32_t codePoint);

// Narrow literal to wide, for ASCII texts of the user interface.
std::u16string Wide(std::string_view ascii);

}  // namespace qlmrdl
