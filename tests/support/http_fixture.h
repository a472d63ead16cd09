// One test CA and server certificate for a whole test program, in a folder removed at exit.
#pragma once

#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace qlmrdl::testing {

// Made on first use; loopback requests never go through a proxy from the environment.
const TestPki& SharedPki();

}  // namespace qlmrdl::testing
