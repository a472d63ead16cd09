// Path helpers. Paths are UTF-16. The platform's separator is defined here once: "/" on POSIX,
// where a backslash is an ordinary character, and a backslash on Windows, which also accepts "/".
#pragma once

#include <string>
#include <string_view>

namespace qlmrdl {

#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
inline constexpr char16_t kPathSeparators[] = u"\\/";
constexpr bool IsPathSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}
#else
inline constexpr char16_t kPathSeparator = u'/';
inline constexpr char16_t kPathSeparators[] = u"/";
constexpr bool IsPathSeparator(char16_t c) {
  return c == u'/';
}
#endif

// The platform's full form of a path: relative paths are joined to the current directory, "."
// goes and ".." drops the previous component. Empty input, or a path the platform cannot
// resolve, gives the argument back. On POSIX the rules are lexical and symbolic links are not
// resolved; on Windows it is GetFullPathNameW, which also turns "/" into backslashes.
std::u16string FullPath(std::u16string_view path);

#ifndef _WIN32
// FullPath with the current directory given, so that the rules can be tested alone: repeated
// separators collapse and ".." never climbs above the root.
std::u16string FullPathFrom(std::u16string_view path, std::u16string_view currentDirectory);
#endif

// Directory of the running executable without a trailing separator, or "." when unknown.
std::u16string ModuleDirectory();

// Absolute paths pass through FullPath; anything else is taken relative to the module
// directory.
std::u16string ResolveFromModuleDirectory(std::u16string_view path);
std::u16string ResolveFrom(std::u16string_view path, std::u16string_view moduleDirectory);

// The platform's form for file calls. On Windows every full path gets the long-path prefix
// ("\\?\", or "\\?\UNC\" for a network path), whatever its length; POSIX paths have no length
// limit, so there this is the identity.
std::u16string ToLongPath(std::u16string_view fullPath);

}  // namespace qlmrdl
