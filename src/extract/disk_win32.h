// The Windows disk with its reparse-point test replaceable: Wine makes no junctions or symbolic
// links that Windows calls reparse points, so tests under Wine stand in a test of their own to
// run the walk that refuses them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extract/disk.h"

namespace qlmrdl {

// Given an open handle and the long path it was opened by: true when the object is a link, a
// reparse point that names another place (or cannot be told), which the disk then refuses to pass
// through or write into.
using ReparsePointTest = std::function<bool(void* handle, const std::u16string& path)>;

std::unique_ptr<Disk> MakeWin32Disk(ReparsePointTest isReparsePoint);

// The system's own answer, from the handle's attributes and reparse tag: only a reparse point
// whose tag names another place (a junction, a symbolic link and their like) counts.
bool HasReparsePointAttribute(void* handle, const std::u16string& path);

// Whether a reparse tag is a name surrogate, one that stands for another file or directory
// (IsReparseTagNameSurrogate). The others (a file compressed by "compact /EXE", a deduplicated
// file, a cloud placeholder) are the file itself, stored otherwise: passed through as folders,
// looked at and written like plain files; a file replaced becomes a plain file.
bool IsNameSurrogateTag(uint32_t tag);

}  // namespace qlmrdl
