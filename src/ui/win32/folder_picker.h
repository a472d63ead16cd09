// The shell's folder picker, for the destination's parent folder.
#pragma once

#include <string>

#include "app/entry.h"

namespace qlmrdl::win32 {

// Existing file-system folders only, opening in `initialFolder` (or the program's folder when
// that does not exist). Runs on the program's first thread, before the window exists.
PickOutcome PickDestinationFolder(const std::u16string& initialFolder, std::u16string& chosen);

}  // namespace qlmrdl::win32
