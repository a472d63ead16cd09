/*
 * Converts between UTF-8 and UTF-16 by way of single code points, and formats byte counts for
 * display. Malformed input does not stop a conversion: it is replaced by U+FFFD and reading goes
 * on behind it. ThrowError is reached only for inputs too large for the result string.
 */
#include "core/text.h"

#include "core/errors.h"

namespace qlmrdl {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
// give D83D and lower ten DE00. The caller must pass a valid code point.
void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  if (text.empty())
    return out;
  if (text.size() > out.max_size())
    ThrowError("Utf8ToWide: MultiByteToWideChar failed");
  // One reservation is enough, since UTF-8 never has fewer bytes than UTF-16 has units: four bytes
  // become two units, and shorter sequences become one.
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Well-formed sequences as in the Unicode standard's table 3-7; the ranges of the
    // second byte exclude overlong forms, surrogates and values above U+10FFFF.
    int trail;
    unsigned char low = 0x80, high = 0xBF;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0)
        low = 0xA0;
      if (lead == 0xED)
        high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence, so it is
      // replaced alone.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < trail; ++k, ++j) {
      const auto b = j < n ? static_cast<unsigned char>(text[j]) : 0;
      if (j >= n || b < low || b > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      // The narrowed range applies to the second byte only; later ones may be anything from 80 to
      // BF.
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      AppendCodePoint(out, cp);
    } else {
      out.push_back(kReplacement);  // one for the whole maximal subpart
    }
    // On failure `j` is at the byte that did not fit, which is read again as a possible lead: E2
    // 82 41 gives U+FFFD and then "A".
    i = j;
  }
  return out;
}

std::string WideToUtf8(const char16_t* units, size_t count) {
  std::string out;
  if (count == 0)
    return out;
  // A unit grows to three bytes at most, as a surrogate pair yields four bytes for two units. The
  // division keeps the check itself from overflowing.
  if (count > out.max_size() / 3)
    ThrowError("WideToUtf8: WideCharToMultiByte failed");
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      // The low surrogate was consumed with the high one; without this step it would be seen again
      // as unpaired.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Does not check `cp`: surrogates would be encoded as three bytes, so WideToUtf8 replaces them
// first. U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string& target, uint32_t cp) {
  if (cp <= 0x7F) {
    target.push_back(static_cast<char>(cp));
  } else if (cp <= 0x7FF) {
    target.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    target.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    target.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    target.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    target.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    target.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    target.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    target.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    target.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string WideToUtf8(std::u16string_view text) {
  return WideToUtf8(text.data(), text.size());
}

std::u16string FormatMegabytes(uint64_t bytes) {
  const std::string digits = std::to_string(bytes >> 20);
  std::u16string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: "1234567" gets one
    // before index 1 and one before index 4.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out.push_back(u',');
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

std::u16string Wide(std::string_view ascii) {
  // Each char becomes one unit with no decoding, so UTF-8 beyond ASCII has to go through
  // Utf8ToWide.
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace qlmrdl
