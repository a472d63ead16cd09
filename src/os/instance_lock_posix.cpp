#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/instance_lock.h"

namespace qlmrdl::os {

bool TakeSessionLock(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0')
    return true;
  const std::string path = std::string(runtime) + "/" + name;
  // The lock lives on an open descriptor that is never closed, so the kernel releases it
  // however the process ends.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    return true;
  const bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return !heldElsewhere;
}

}  // namespace qlmrdl::os
