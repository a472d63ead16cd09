// The platform's own wording for a system error number.
#pragma once

#include <cstdint>
#include <string>

namespace qlmrdl {

// Names the kind of number in error texts: "errno" here, "win32" on Windows.
extern const char kSystemErrorTag[];

// The system's message for the number, UTF-8, possibly empty. Safe on any thread.
std::string SystemMessage(uint32_t number);

}  // namespace qlmrdl
