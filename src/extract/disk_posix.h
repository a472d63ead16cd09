// The POSIX disk with its path walk chosen, so that tests can run the fallback that kernels
// without openat2 (before Linux 5.6) get.
#pragma once

#include <memory>

#include "extract/disk.h"

namespace qlmrdl {

std::unique_ptr<Disk> MakePosixDisk(bool useOpenat2);

}  // namespace qlmrdl
