// How much the user may still write where the download goes.
#pragma once

#include <cstdint>
#include <string>

namespace qlmrdl::os {

// Bytes available to the calling user on the file system that holds `path` (which need not
// exist yet: its nearest existing ancestor is asked). All ones when that cannot be learned.
uint64_t FreeBytesAt(const std::u16string& path);

}  // namespace qlmrdl::os
