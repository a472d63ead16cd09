// Failures as the one short text that tests compare.
#pragma once

#include <exception>
#include <string>

namespace qlmrdl::testing {

// The text of whatever `call` throws ("code 305", "disk full", "cancelled by user"), or "" when
// it returns.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace qlmrdl::testing
