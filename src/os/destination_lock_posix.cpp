#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/text.h"
#include "os/destination_lock.h"

namespace qlmrdl::os {

DestinationLock::DestinationLock(const std::u16string& folder)
    : path_(folder + u"/" + kDestinationLockName) {
  const std::string path = WideToUtf8(path_);
  // The holder removes the file before it lets go: a lock taken on a file that is no longer
  // the one at the path is let go and taken again on the new one.
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(fd);
      if (held)
        ThrowError(ErrorCode::kDestinationInUse);
      return;
    }
    struct stat locked, there;
    if (fstat(fd, &locked) == 0 && lstat(path.c_str(), &there) == 0 &&
        locked.st_dev == there.st_dev && locked.st_ino == there.st_ino) {
      fd_ = fd;
      return;
    }
    close(fd);
  }
}

DestinationLock::~DestinationLock() {
  if (fd_ < 0)
    return;
  unlink(WideToUtf8(path_).c_str());
  close(fd_);
}

}  // namespace qlmrdl::os
