// One instance per login session.
#pragma once

#include <string>

namespace qlmrdl::os {

// Takes an exclusive lock on `name` in the session's runtime folder for the rest of the
// process's life. False only when another process holds it; when the lock cannot be made at
// all the program goes on, so true.
bool TakeSessionLock(const std::string& name);

}  // namespace qlmrdl::os
