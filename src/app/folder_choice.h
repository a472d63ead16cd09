// Whether the folder that the chooser gave back can be used as the place for the download.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlmrdl {

// The message that tells the user why `path` (as the system names it, in bytes) is refused,
// or nothing when it can be used. `isExistingFolder` is what the system says of that path.
std::optional<std::u16string> RefusedFolderMessage(std::string_view path, bool isExistingFolder);

}  // namespace qlmrdl
