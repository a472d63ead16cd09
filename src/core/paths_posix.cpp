// Path rules of POSIX systems: "/" separates, a path starting with it is absolute.
#include "core/paths.h"

#include <vector>

#include "core/process.h"

namespace qlmrdl {

std::u16string FullPathFrom(std::u16string_view path, std::u16string_view currentDirectory) {
  if (path.empty())
    return std::u16string(path);
  std::u16string joined;
  if (path.front() != u'/') {
    // CurrentDirectory may come back empty. Joining to that would turn "a" into "/a", a different
    // file, so the path is returned untouched.
    if (currentDirectory.empty() || currentDirectory.front() != u'/')
      return std::u16string(path);
    joined.assign(currentDirectory);
    joined.push_back(u'/');
  }
  joined.append(path);

  // The kept pieces are views into `joined`, which must stay unchanged until `full` is built.
  std::vector<std::u16string_view> kept;
  std::u16string_view rest(joined);
  const bool trailingSeparator = joined.back() == u'/';
  while (!rest.empty()) {
    const size_t slash = rest.find(u'/');
    const std::u16string_view piece = rest.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == u".")
      continue;
    if (piece == u"..") {
      // At the root there is nothing to drop, so "/../a" becomes "/a".
      if (!kept.empty())
        kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::u16string full;
  // "/a/./b/../c/" keeps "a" and "c" and is written as "/a/c", before the final separator is put
  // back.
  for (const auto& piece : kept) {
    full.push_back(u'/');
    full.append(piece);
  }
  // Like the Windows call it stands in for, a path written with a final separator keeps it.
  if (full.empty() || trailingSeparator)
    full.push_back(u'/');
  return full;
}

std::u16string FullPath(std::u16string_view path) {
  if (path.empty())
    return std::u16string(path);
  // An absolute path never reads the base, which saves asking for the current directory.
  return FullPathFrom(path, path.front() == u'/' ? std::u16string() : CurrentDirectory());
}

std::u16string ResolveFrom(std::u16string_view path, std::u16string_view moduleDirectory) {
  if (path.empty())
    return std::u16string();
  if (path.front() == u'/')
    return FullPath(path);
  // When the module directory is ".", the joined path is still relative, and FullPath then
  // resolves it against the current directory.
  std::u16string joined(moduleDirectory);
  joined.push_back(u'/');
  joined.append(path);
  return FullPath(joined);
}

std::u16string ToLongPath(std::u16string_view fullPath) {
  return std::u16string(fullPath);
}

}  // namespace qlmrdl
