// Path rules of Windows: drive and network paths, GetFullPathNameW, the long-path prefix.
#include <windows.h>

#include "core/paths.h"

namespace qlmrdl {

namespace {

const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

std::u16string FullPath(std::u16string_view path) {
  if (path.empty())
    return std::u16string(path);
  const std::u16string input(path);
  const DWORD needed = GetFullPathNameW(AsWide(input), 0, nullptr, nullptr);
  if (needed == 0)
    return input;
  std::u16string full(needed, u'\0');
  const DWORD got =
      GetFullPathNameW(AsWide(input), needed, reinterpret_cast<wchar_t*>(full.data()), nullptr);
  // A path that grew between the two calls is left as it was given.
  if (got == 0 || got >= needed)
    return input;
  full.resize(got);
  return full;
}

std::u16string ResolveFrom(std::u16string_view path, std::u16string_view moduleDirectory) {
  if (path.empty())
    return std::u16string();
  const bool drivePath = path.size() >= 2 && path[1] == u':';
  const bool networkPath = path.starts_with(u"\\\\");
  if (drivePath || networkPath)
    return FullPath(path);
  // Also a path that starts with a single separator: it hangs off the program's folder. Joined
  // before the full form is taken, so that a program on a drive's root ("D:") means that root,
  // not the drive's current directory.
  std::u16string joined(moduleDirectory);
  joined.push_back(kPathSeparator);
  joined.append(path);
  return FullPath(joined);
}

std::u16string ToLongPath(std::u16string_view fullPath) {
  if (fullPath.starts_with(u"\\\\?\\"))
    return std::u16string(fullPath);
  std::u16string copy(fullPath);
  for (char16_t& c : copy) {
    if (c == u'/')
      c = u'\\';
  }
  if (copy.starts_with(u"\\\\"))
    return u"\\\\?\\UNC\\" + copy.substr(2);
  return u"\\\\?\\" + copy;
}

}  // namespace qlmrdl
