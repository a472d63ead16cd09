// Where an archive entry may land: the name rules and the containment test, as pure functions
// of the name and the destination root.
#pragma once

#include <string>

namespace qlmrdl {

// Names at the top of the destination that begin with this, in any case, are the downloader's
// own (its checkpoint, its lock): no entry may land there ("code 714").
inline constexpr char16_t kOwnNamePrefix[] = u".qlmrdl-";

// Entry name rules, in order: codes 707 to 711.
void CheckEntryName(const std::string& name);

// The full path under `root` (itself a full path without a final separator) for an entry name:
// 712, 713, 714 and the name rules.
std::u16string EntryPathUnder(const std::u16string& root, const std::string& name);

}  // namespace qlmrdl
