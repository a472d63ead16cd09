/*
 * Finds the running executable's folder and resolves relative paths against it.
 */
#include "core/paths.h"

#include "core/process.h"

namespace qlmrdl {

std::u16string ModuleDirectory() {
  const std::u16string exe = ExecutablePath();
  size_t slash = exe.size();
  while (slash > 0 && !IsPathSeparator(exe[slash - 1]))
    --slash;
  if (slash == 0)
    return u".";
  if (slash == 1)
    return exe.substr(0, 1);  // the file system's root
  // For "/opt/app/tool" the loop stops at 9, so eight characters, "/opt/app", remain.
  return exe.substr(0, slash - 1);
}

std::u16string ResolveFromModuleDirectory(std::u16string_view path) {
  return ResolveFrom(path, ModuleDirectory());
}

}  // namespace qlmrdl
