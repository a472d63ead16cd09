// The Windows disk with its reparse-point test replaceable: Wine makes no junctions or symbolic
// links that Windows calls reparse points, so tests under Wine stand in a test of their own to
// run the walk that refuses them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "extract/disk.h"

namespace qlmrdl {

// Given an open handle and the long path it was opened by: true when the object is a reparse
// point (or cannot be told), which the disk then refuses to pass through or write into.
using ReparsePointTest = std::function<bool(void* handle, const std::u16string& path)>;

std::unique_ptr<Disk> MakeWin32Disk(ReparsePointTest isReparsePoint);

// The system's own answer, from the handle's attributes.
bool HasReparsePointAttribute(void* handle, const std::u16string& path);

}  // namespace qlmrdl
