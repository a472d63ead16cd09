// What the process knows about itself.
#pragma once

#include <string>

namespace qlmrdl {

// Absolute current directory, or empty when it cannot be learned.
std::u16string CurrentDirectory();

// Absolute path of the running executable, or empty when it cannot be learned.
std::u16string ExecutablePath();

}  // namespace qlmrdl
