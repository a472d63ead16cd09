// Path helpers. Paths are UTF-16; on this platform the separator is "/" and a backslash is an
// ordinary character.
#pragma once

#include <string>
#include <string_view>

namespace qlmrdl {

// Lexical absolute form: relative paths are joined to the current directory, repeated
// separators collapse, "." goes and ".." drops the previous component (never above the root).
// Symbolic links are not resolved. Empty input, or an unknown current directory, gives the
// argument back.
std::u16string FullPath(std::u16string_view path);

// FullPath with the current directory given, so that the rules can be tested alone.
std::u16string FullPathFrom(std::u16string_view path, std::u16string_view currentDirectory);

// Directory of the running executable without a trailing separator, or "." when unknown.
std::u16string ModuleDirectory();

// Absolute paths pass through FullPath; anything else is taken relative to the module
// directory.
std::u16string ResolveFromModuleDirectory(std::u16string_view path);
std::u16string ResolveFrom(std::u16string_view path, std::u16string_view moduleDirectory);

// The platform's form for file calls; paths here have no length limit, so this is the identity.
std::u16string ToLongPath(std::u16string_view fullPath);

}  // namespace qlmrdl
