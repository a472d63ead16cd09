#include <cstring>

#include "core/system_error.h"

namespace qlmrdl {

const char kSystemErrorTag[] = "errno";

namespace {

// strerror_r comes in two shapes; these overloads accept whichever the C library declares.
[[maybe_unused]] const char* PickMessage(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* PickMessage(const char* result, const char*) {
  return result != nullptr ? result : "";
}

}  // namespace

std::string SystemMessage(uint32_t number) {
  char buffer[256] = {};
  return PickMessage(strerror_r(static_cast<int>(number), buffer, sizeof buffer), buffer);
}

}  // namespace qlmrdl
