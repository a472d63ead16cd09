// Text as a JSON string, for what the tools write as JSON (the manifest, progress lines).
#pragma once

#include <string>
#include <string_view>

namespace qlmrdl::cli {

// `text` (UTF-8) quoted, with `"`, `\` and control characters escaped.
std::string JsonString(std::string_view text);

}  // namespace qlmrdl::cli
