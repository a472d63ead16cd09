#include "extract/entry_names.h"

#include <algorithm>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace qlmrdl {

void CheckEntryName(const std::string& name) {
  if (name.empty())
    ThrowError(ErrorCode::kEntryNameEmpty);
  if (name.front() == '/' || name.front() == '\\')
    ThrowError(ErrorCode::kEntryNameAbsolute);
  if (name.find(':') != std::string::npos)
    ThrowError(ErrorCode::kEntryNameColon);
  if (name.find('\\') != std::string::npos)
    ThrowError(ErrorCode::kEntryNameBackslash);
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") ==
        0) {
      ThrowError(ErrorCode::kEntryNameDotDot);
    }
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
}

std::u16string EntryPathUnder(const std::u16string& root, const std::string& name) {
  CheckEntryName(name);
  std::u16string relative = Utf8ToWide(name);
  for (char16_t& c : relative) {
    if (c == u'/')
      c = kPathSeparator;
  }
  while (!relative.empty() && IsPathSeparator(relative.back()))
    relative.pop_back();
  if (relative.empty())
    ThrowError(ErrorCode::kEntryNameNothingLeft);

  const std::u16string full = FullPath(root + kPathSeparator + relative);
  const size_t n = root.size();
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  const bool inside =
      full.size() >= n &&
      std::equal(root.begin(), root.end(), full.begin(),
                 [&](char16_t a, char16_t b) { return lower(a) == lower(b); }) &&
      (full.size() == n || IsPathSeparator(full[n]) || (n == 1 && IsPathSeparator(root[0])));
  if (!inside)
    ThrowError(ErrorCode::kEntryOutsideDestination);
  // The first name beneath the root, as the file system will see it.
  const size_t start = full.size() > n && IsPathSeparator(full[n]) ? n + 1 : n;
  std::u16string_view top = std::u16string_view(full).substr(std::min(full.size(), start));
  top = top.substr(0, std::min(top.size(), top.find_first_of(kPathSeparators)));
  const std::u16string_view own = kOwnNamePrefix;
  if (top.size() >= own.size() &&
      std::equal(own.begin(), own.end(), top.begin(),
                 [&](char16_t a, char16_t b) { return lower(a) == lower(b); })) {
    ThrowError(ErrorCode::kEntryOwnName);
  }
  return full;
}

}  // namespace qlmrdl
