#include "portable_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>

#include "core/text.h"
#include "extract/entry_names.h"

namespace qlmrdl::pack {

namespace {

struct CaseRun {
  uint32_t first, last, step;
  int32_t delta;
};

constexpr CaseRun kCaseRuns[] = {
#include "case_keys.inc"
};

// The code point that stands for all its spellings in another case (make_case_keys.py).
uint32_t CaseKey(uint32_t c) {
  const auto after = std::upper_bound(std::begin(kCaseRuns), std::end(kCaseRuns), c,
                                      [](uint32_t v, const CaseRun& run) { return v < run.first; });
  if (after == std::begin(kCaseRuns))
    return c;
  const CaseRun& run = *std::prev(after);
  if (c > run.last || (c - run.first) % run.step != 0)
    return c;
  return static_cast<uint32_t>(static_cast<int64_t>(c) + run.delta);
}

// What the downloader reads is what was written: its own conversion gives the bytes back.
bool IsUtf8(std::string_view text) {
  return WideToUtf8(Utf8ToWide(text)) == text;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// A path for the publisher to read: control characters and bytes that are not UTF-8 as \xHH.
std::string Shown(std::string_view path) {
  std::string shown;
  for (size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    size_t n = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !IsUtf8(path.substr(i, n)))) {
      shown += Hex(byte);
      n = 1;
    } else {
      shown.append(path.substr(i, n));
    }
    i += n;
  }
  return shown;
}

// The piece as Windows compares names, for a piece that is UTF-8.
std::string CaseFolded(std::string_view piece) {
  const std::u16string wide = Utf8ToWide(piece);
  std::string key;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(key, CaseKey(c));
  }
  return key;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (and COM, LPT with a superscript 1, 2 or 3) open a
// device in any folder on Windows, whatever the case, with any extension, with spaces before it.
std::string DeviceName(std::string_view piece) {
  std::string base(piece.substr(0, piece.find('.')));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
    return base;
  if (base.rfind("COM", 0) != 0 && base.rfind("LPT", 0) != 0)
    return "";
  const std::string_view number = std::string_view(base).substr(3);
  const bool digit = number.size() == 1 && number[0] >= '1' && number[0] <= '9';
  return digit || number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3" ? base : "";
}

struct Reasons {
  std::string text;
  bool everywhere = false;
  void Add(const std::string& reason, bool onEveryPlatform) {
    text += (text.empty() ? "" : "; ") + reason;
    everywhere |= onEveryPlatform;
  }
};

void CheckPiece(std::string_view piece, bool top, Reasons& reasons) {
  if (!IsUtf8(piece)) {
    reasons.Add("not UTF-8 (the downloader would write U+FFFD for the bad bytes)", true);
  }
  std::string seen;
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (seen.find(c) != std::string::npos)
      continue;
    if (byte < 0x20 || byte == 0x7F) {
      reasons.Add("holds the control character " + Hex(byte), false);
    } else if (c == ':') {
      reasons.Add("holds ':' (the downloader refuses it on every platform, code 709)", true);
    } else if (c == '\\') {
      reasons.Add("holds '\\' (the downloader refuses it on every platform, code 710)", true);
    } else if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      reasons.Add(std::string("holds '") + c + "', which Windows does not allow in a name", false);
    } else {
      continue;
    }
    seen += c;
  }
  if (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) {
    reasons.Add(std::string("ends in a ") + (piece.back() == '.' ? "dot" : "space") +
                    ", which Windows drops",
                false);
  }
  const std::string device = DeviceName(piece);
  if (!device.empty())
    reasons.Add(device + " is a device on Windows", false);
  if (top) {
    const std::u16string wide = Utf8ToWide(piece);
    const std::u16string_view own = kOwnNamePrefix;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (wide.size() >= own.size() &&
        std::equal(own.begin(), own.end(), wide.begin(),
                   [&](char16_t a, char16_t b) { return a == lower(b); })) {
      reasons.Add("begins with .qlmrdl-, the downloader's own names (code 714)", true);
    }
  }
}

}  // namespace

std::vector<NameProblem> FindUnportableNames(const std::vector<std::string>& paths) {
  // Every path and each of its folders once, with whether it is a folder.
  std::map<std::string, bool> entries;
  for (const std::string& path : paths) {
    const bool folder = !path.empty() && path.back() == '/';
    const std::string name = folder ? path.substr(0, path.size() - 1) : path;
    if (name.empty())
      continue;
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      entries.emplace(name.substr(0, slash), true);
    }
    entries[name] |= folder;
  }

  std::map<std::string, Reasons> found;
  // Names of one folder that Windows takes for one: the folder as written, then the case key.
  std::map<std::string, std::vector<std::string>> spellings;
  for (const auto& [name, folder] : entries) {
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string_view piece = std::string_view(name).substr(parent.size());
    const std::string path = folder ? name + "/" : name;
    Reasons reasons;
    CheckPiece(piece, parent.empty(), reasons);
    if (!reasons.text.empty())
      found[path] = reasons;
    const std::string key = IsUtf8(piece) ? CaseFolded(piece) : std::string(piece);
    spellings[parent + '\0' + key].push_back(path);
  }
  for (const auto& [key, same] : spellings) {
    for (size_t i = 0; i < same.size() && same.size() > 1; ++i) {
      found[same[i]].Add("differs only in case from " + Shown(same[i == 0 ? 1 : 0]) +
                             ", which Windows takes for the same name",
                         false);
    }
  }

  std::vector<NameProblem> problems;
  for (const auto& [path, reasons] : found)
    problems.push_back({path, reasons.text, reasons.everywhere});
  return problems;
}

std::string NameProblemLines(const std::vector<NameProblem>& problems, size_t shown) {
  std::string lines;
  for (size_t i = 0; i < problems.size() && i < shown; ++i)
    lines += "  " + Shown(problems[i].path) + ": " + problems[i].reason + "\n";
  if (problems.size() > shown)
    lines += "  and " + std::to_string(problems.size() - shown) + " more\n";
  return lines;
}

}  // namespace qlmrdl::pack
