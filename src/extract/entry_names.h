// Where an archive entry may land: the name rules and the containment test, as pure functions
// of the name and the destination root.
#pragma once

#include <string>

namespace qlmrdl {

// Entry name rules, in order: codes 707 to 711.
void CheckEntryName(const std::string& name);

// The full path under `root` (itself a full path without a final separator) for an entry name:
// 712, 713 and the name rules.
std::u16string EntryPathUnder(const std::u16string& root, const std::string& name);

}  // namespace qlmrdl
