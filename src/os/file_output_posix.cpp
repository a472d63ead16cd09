/*
 * Creates directories and files below a destination directory that is held open, and reports
 * failures as errno values. RootDirectory::Open comes first; its descriptor is the starting point
 * from which OpenBeneath resolves the relative paths. CreateFile hands the new descriptor to an
 * OutputFile, which then owns and closes it.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "os/file_output.h"

namespace qlmrdl::os {

namespace {

// openat2 with RESOLVE_BENEATH: ".." and symbolic links are followed only while they stay
// under `dirfd`. Kernels before 5.6 lack it; they get a walk that follows no link at all.
int OpenBeneath(int dirfd, const std::string& relative, int flags, mode_t mode) {
  // c_str() ends at the first NUL, so the kernel would act on a shorter name than the one given.
  if (relative.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // openat2 rejects a nonzero mode when no file is to be created.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
      return static_cast<int>(fd);
    // EAGAIN means a concurrent rename or mount kept the kernel from proving that the path stays
    // beneath, so the lookup is repeated.
    if (errno == EAGAIN || errno == EINTR)
      continue;
    if (errno != ENOSYS)
      return -1;
    break;
  }
#endif
  // The walk closes each directory as it leaves it; the duplicate keeps the caller's descriptor
  // out of that.
  int current = dup(dirfd);
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const std::string piece = relative.substr(start, slash - start);
    if (piece == "..") {
      close(current);
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos) {
      const int fd = openat(current, piece.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      // close may overwrite errno, which the caller reads after a failure.
      const int saved = errno;
      close(current);
      errno = saved;
      return fd;
    }
    // Empty and "." components are skipped, so "a//./b" opens "a" and then "b".
    if (!piece.empty() && piece != ".") {
      const int next =
          openat(current, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int saved = errno;
      close(current);
      if (next < 0) {
        errno = saved;
        return -1;
      }
      current = next;
    }
    start = slash + 1;
  }
}

}  // namespace

bool IsDiskFullError(int error) {
  return error == ENOSPC || error == EDQUOT;
}

int MakeDirectory(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return EINVAL;
  return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

RootDirectory::~RootDirectory() {
  if (fd_ >= 0)
    close(fd_);
}

int RootDirectory::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  openError_ = fd_ < 0 ? errno : 0;
  return openError_;
}

int RootDirectory::MakeDirectory(const std::string& relative) {
  if (fd_ < 0)
    return openError_;
  const size_t slash = relative.rfind('/');
  const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  int parent = fd_;
  if (slash != std::string::npos) {
    // Only the parent is resolved here: for "a/b/c" it opens "a/b", and mkdirat then makes "c"
    // inside it.
    parent = OpenBeneath(fd_, relative.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    if (parent < 0)
      return errno;
  }
  const int result = mkdirat(parent, leaf.c_str(), 0755) == 0 ? 0 : errno;
  if (parent != fd_)
    close(parent);
  return result;
}

int RootDirectory::CreateFile(const std::string& relative, OutputFile& file) {
  if (fd_ < 0)
    return openError_;
  const int fd = OpenBeneath(fd_, relative, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return errno;
  file.fd_ = fd;
  return 0;
}

OutputFile::~OutputFile() {
  Close();
}

int OutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // No progress without an error would otherwise repeat the loop forever.
    if (n == 0)
      return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int OutputFile::Close() {
  if (fd_ < 0)
    return 0;
  const int result = close(fd_) == 0 ? 0 : errno;
  // Forgotten even when close failed: Linux has released the number by then, and a second close
  // could hit another file. The destructor drops the error, so a caller who needs it calls Close
  // first.
  fd_ = -1;
  return result;
}

}  // namespace qlmrdl::os
