// Disk over POSIX calls. Everything beneath the root is opened relative to a descriptor of the
// root, so that no path, however it resolves through links already on disk, can leave it.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "extract/disk_posix.h"

namespace qlmrdl {

namespace {

DiskResult FromErrno(int error) {
  if (error == 0)
    return {};
  DiskErrorKind kind = DiskErrorKind::Other;
  if (error == EEXIST)
    kind = DiskErrorKind::AlreadyExists;
  else if (error == ENOENT)
    kind = DiskErrorKind::NotFound;
  else if (error == ENOSPC || error == EDQUOT)
    kind = DiskErrorKind::DiskFull;
  return {kind, static_cast<uint32_t>(error)};
}

// Opens `relative` beneath `dirfd`. With openat2 and RESOLVE_BENEATH, ".." and symbolic links
// are followed only while they stay beneath; without it, a walk that follows no link at all.
int OpenBeneath(int dirfd, const std::string& relative, int flags, mode_t mode, bool useOpenat2) {
  if (relative.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
#ifdef SYS_openat2
  if (useOpenat2) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
      if (fd >= 0)
        return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR)
        continue;
      if (errno != ENOSYS)
        return -1;
      break;
    }
  }
#endif
  int current = dup(dirfd);
  if (current < 0)
    return -1;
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
      const int saved = errno;
      close(current);
      errno = saved;
      return fd;
    }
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

class PosixFile final : public DiskFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { Close(); }

  DiskResult Write(const uint8_t* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      const ssize_t n = write(fd_, data + written, size - written);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return FromErrno(errno);
      }
      if (n == 0)
        return FromErrno(EIO);
      written += static_cast<size_t>(n);
    }
    return {};
  }

  DiskResult Close() override {
    if (fd_ < 0)
      return {};
    const int result = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return FromErrno(result);
  }

  DiskResult Stamp(DiskStamp& stamp) override {
    struct stat info;
    if (fstat(fd_, &info) != 0)
      return FromErrno(errno);
    stamp = StampOf(info);
    return {};
  }

  static DiskStamp StampOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
      return {DiskStamp::Kind::Directory, 0, 0};
    return {DiskStamp::Kind::File, static_cast<uint64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  }

 private:
  int fd_;
};

// A file read whole into `bytes`; Other when it holds more than `most`.
DiskResult ReadWhole(int fd, size_t most, std::string& bytes) {
  bytes.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return FromErrno(errno);
    }
    if (n == 0)
      return {};
    if (bytes.size() + static_cast<size_t>(n) > most)
      return FromErrno(EFBIG);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// `bytes` written to `file` (open on `fd`), flushed to the storage, and the file closed.
DiskResult WriteDurably(PosixFile& file, int fd, std::string_view bytes) {
  size_t written = 0;
  DiskResult result =
      file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), written);
  if (result.ok())
    result = FromErrno(fsync(fd) == 0 ? 0 : errno);
  if (const DiskResult closed = file.Close(); result.ok())
    result = closed;
  return result;
}

// The folder `dirfd` (which may be an O_PATH descriptor) opened again so that it can be flushed.
int OpenForFlushing(int dirfd) {
  return openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// What a Sync must flush once the disk keeps its writes durable: every file made or reopened
// since the last Sync and the folders their names went into, each held by a descriptor of its
// own, so that only this job's data is waited for. (A flush of the whole file system would also
// wait for whatever other programs wrote, seconds on a busy machine, while the download goes on
// beyond the checkpoint.) Beyond kMostHeld descriptors the whole file system is flushed instead.
class FlushList {
 public:
  ~FlushList() {
    CloseAll(held_);
    if (newest_ >= 0)
      close(newest_);
  }

  // `fd` stays the caller's. The newest file stays held after a Sync: it may still be written.
  void AddFile(int fd) {
    const int copy = dup(fd);
    std::lock_guard lock(mutex_);
    if (newest_ >= 0)
      held_.push_back(newest_);
    newest_ = copy;
    // Without a descriptor of its own the file is out of reach: every Sync flushes the whole file
    // system until the next file is held.
    newestLost_ = copy < 0;
    Bound();
  }

  // Whether the folder at `path` (relative to the root, "" for the root) is to be added: not
  // when it already is since the last Sync.
  bool Wants(const std::string& path) {
    std::lock_guard lock(mutex_);
    return !overflowed_ && !(folderHeld_ && lastFolder_ == path);
  }
  // Takes `fd`, a descriptor of the folder at `path` opened for reading.
  void AddFolder(const std::string& path, int fd) {
    std::lock_guard lock(mutex_);
    lastFolder_ = path;
    folderHeld_ = true;
    held_.push_back(fd);
    Bound();
  }

  // Flushes what was added, or the whole file system of the folder `anyFd` after an overflow.
  int Sync(int anyFd) {
    std::vector<int> fds;
    int newest = -1;
    bool whole = false;
    {
      std::lock_guard lock(mutex_);
      fds.swap(held_);
      whole = std::exchange(overflowed_, false) || newestLost_;
      folderHeld_ = false;
      if (newest_ >= 0)
        newest = dup(newest_);
      if (newest_ >= 0 && newest < 0)
        whole = true;
    }
    if (newest >= 0)
      fds.push_back(newest);
    int error = 0;
    if (whole) {
      const int fd = OpenForFlushing(anyFd);
      error = fd >= 0 && syncfs(fd) == 0 ? 0 : errno;
      if (fd >= 0)
        close(fd);
    } else {
      for (const int fd : fds) {
        if (fsync(fd) != 0 && error == 0)
          error = errno;
      }
    }
    CloseAll(fds);
    return error;
  }

 private:
  static constexpr size_t kMostHeld = 128;

  static void CloseAll(std::vector<int>& fds) {
    for (const int fd : fds)
      close(fd);
    fds.clear();
  }

  // Under the lock.
  void Bound() {
    if (held_.size() <= kMostHeld)
      return;
    CloseAll(held_);
    overflowed_ = true;
  }

  std::mutex mutex_;
  std::vector<int> held_;  // files and folders
  int newest_ = -1;        // the file made last
  bool overflowed_ = false;
  bool newestLost_ = false;
  bool folderHeld_ = false;
  std::string lastFolder_;
};

class PosixDisk final : public Disk {
 public:
  explicit PosixDisk(bool useOpenat2) : useOpenat2_(useOpenat2) {}
  ~PosixDisk() override {
    if (rootFd_ >= 0)
      close(rootFd_);
  }

  DiskResult OpenRoot(const std::u16string& root) override {
    root_ = WideToUtf8(root);
    rootFd_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    rootError_ = rootFd_ < 0 ? errno : 0;
    rootOpened_ = true;
    return FromErrno(rootError_);
  }

  DiskResult MakeDirectory(const std::u16string& path) override {
    const std::string native = WideToUtf8(path);
    if (native.find('\0') != std::string::npos)
      return FromErrno(EINVAL);
    std::string relative;
    if (!Beneath(native, relative))
      return FromErrno(mkdir(native.c_str(), 0755) == 0 ? 0 : errno);
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    // Only the last component is made, in its parent as reached from the root.
    const size_t slash = relative.rfind('/');
    const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    int parent = rootFd_;
    if (slash != std::string::npos) {
      parent =
          OpenBeneath(rootFd_, relative.substr(0, slash), O_PATH | O_DIRECTORY, 0, useOpenat2_);
      if (parent < 0)
        return FromErrno(errno);
    }
    const int result = mkdirat(parent, leaf.c_str(), 0755) == 0 ? 0 : errno;
    if (parent != rootFd_)
      close(parent);
    if (result != 0)
      return FromErrno(result);
    return HoldFolderForSync(slash == std::string::npos ? "" : relative.substr(0, slash));
  }

  DiskResult CreateFile(const std::u16string& path, std::unique_ptr<DiskFile>& file) override {
    std::string relative;
    if (!Beneath(WideToUtf8(path), relative))
      return FromErrno(EXDEV);  // files are only ever written beneath the root
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    // Without O_NONBLOCK, a FIFO already standing at the path would hold the open until some
    // reader came, out of reach of a cancel. Only regular files are written.
    const int fd = OpenBeneath(rootFd_, relative, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644,
                               useOpenat2_);
    if (fd < 0)
      return FromErrno(errno);
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat info;
    if (fstat(fd, &info) != 0)
      return FromErrno(errno);
    if (!S_ISREG(info.st_mode))
      return FromErrno(EINVAL);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return FromErrno(errno);
    if (const DiskResult held = HoldForSync(relative, fd); !held.ok())
      return held;
    file = std::move(opened);
    return {};
  }

  DiskResult ContinueFile(const std::u16string& path, uint64_t length,
                          std::unique_ptr<DiskFile>& file) override {
    std::string relative;
    if (!Beneath(WideToUtf8(path), relative))
      return FromErrno(EXDEV);
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    // No O_CREAT: what is not there was never begun. A link in the file's place is refused.
    const int fd =
        OpenBeneath(rootFd_, relative, O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0, useOpenat2_);
    if (fd < 0)
      return FromErrno(errno == ELOOP || errno == EISDIR || errno == ENXIO ? EINVAL : errno);
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat info;
    if (fstat(fd, &info) != 0)
      return FromErrno(errno);
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < length)
      return FromErrno(EINVAL);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return FromErrno(errno);
    if (ftruncate(fd, static_cast<off_t>(length)) != 0 ||
        lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
      return FromErrno(errno);
    }
    if (const DiskResult held = HoldForSync(relative, fd); !held.ok())
      return held;
    file = std::move(opened);
    return {};
  }

  DiskResult Look(const std::u16string& path, DiskStamp& stamp) override {
    std::string relative;
    if (!Beneath(WideToUtf8(path), relative))
      return FromErrno(EXDEV);
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    // O_PATH with O_NOFOLLOW opens a link as itself, which is then refused.
    const int fd = OpenBeneath(rootFd_, relative, O_PATH | O_NOFOLLOW, 0, useOpenat2_);
    if (fd < 0)
      return FromErrno(errno == ELOOP ? EINVAL : errno);
    struct stat info;
    const int result = fstat(fd, &info) == 0 ? 0 : errno;
    close(fd);
    if (result != 0)
      return FromErrno(result);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return FromErrno(EINVAL);
    stamp = PosixFile::StampOf(info);
    return {};
  }

  void KeepDurable() override { flushes_ = std::make_unique<FlushList>(); }

  DiskResult Sync() override {
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    if (!flushes_)
      return {};
    return FromErrno(flushes_->Sync(rootFd_));
  }

  DiskResult ReadRootFile(const std::u16string& name, size_t most, std::string& bytes) override {
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    const int fd =
        openat(rootFd_, WideToUtf8(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return FromErrno(errno);
    struct stat info;
    DiskResult result;
    if (fstat(fd, &info) != 0)
      result = FromErrno(errno);
    else if (!S_ISREG(info.st_mode))
      result = FromErrno(EINVAL);
    else
      result = ReadWhole(fd, most, bytes);
    close(fd);
    return result;
  }

  DiskResult ReplaceRootFile(const std::u16string& name, std::string_view bytes) override {
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    const std::string target = WideToUtf8(name);
    const std::string temporary = target + ".new";
    const int fd = openat(rootFd_, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      return FromErrno(errno);
    PosixFile file(fd);
    DiskResult result = WriteDurably(file, fd, bytes);
    if (result.ok() && renameat(rootFd_, temporary.c_str(), rootFd_, target.c_str()) != 0)
      result = FromErrno(errno);
    if (!result.ok()) {
      unlinkat(rootFd_, temporary.c_str(), 0);
      return result;
    }
    return SyncRootDirectory();
  }

  DiskResult RemoveRootFile(const std::u16string& name) override {
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    if (unlinkat(rootFd_, WideToUtf8(name).c_str(), 0) != 0)
      return FromErrno(errno);
    return SyncRootDirectory();
  }

  DiskResult WriteRootFileAt(const std::u16string& name, uint64_t offset,
                             std::string_view bytes) override {
    if (rootFd_ < 0)
      return FromErrno(rootError_);
    const int fd = openat(rootFd_, WideToUtf8(name).c_str(),
                          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (offset == 0 ? O_CREAT : 0), 0644);
    if (fd < 0)
      return FromErrno(errno);
    PosixFile file(fd);
    struct stat info;
    if (fstat(fd, &info) != 0)
      return FromErrno(errno);
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < offset)
      return FromErrno(EINVAL);
    if (ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
        lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return FromErrno(errno);
    }
    DiskResult result = WriteDurably(file, fd, bytes);
    // A file just made needs its name on the storage as well.
    if (result.ok() && offset == 0)
      result = SyncRootDirectory();
    return result;
  }

 private:
  // The root's own entries (a rename, a removal) reach the storage.
  DiskResult SyncRootDirectory() {
    const int fd = OpenForFlushing(rootFd_);
    if (fd < 0)
      return FromErrno(errno);
    const int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return FromErrno(result);
  }

  // With KeepDurable: the file just opened at `relative` and the folder holding its name are
  // flushed by the next Sync.
  DiskResult HoldForSync(const std::string& relative, int fd) {
    if (!flushes_)
      return {};
    flushes_->AddFile(fd);
    const size_t slash = relative.rfind('/');
    return HoldFolderForSync(slash == std::string::npos ? "" : relative.substr(0, slash));
  }

  // With KeepDurable: the folder at `relative` ("" for the root), where a name was just made.
  DiskResult HoldFolderForSync(const std::string& relative) {
    if (!flushes_ || !flushes_->Wants(relative))
      return {};
    const int fd =
        relative.empty()
            ? OpenForFlushing(rootFd_)
            : OpenBeneath(rootFd_, relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, useOpenat2_);
    if (fd < 0)
      return FromErrno(errno);
    flushes_->AddFolder(relative, fd);
    return {};
  }

  // True with the part after "<root>/" when `path` lies strictly beneath the opened root.
  bool Beneath(const std::string& path, std::string& relative) const {
    if (!rootOpened_)
      return false;
    const std::string prefix = root_ == "/" ? "/" : root_ + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
      return false;
    relative = path.substr(prefix.size());
    return true;
  }

  const bool useOpenat2_;
  bool rootOpened_ = false;
  std::string root_;
  int rootFd_ = -1;
  int rootError_ = 0;
  std::unique_ptr<FlushList> flushes_;  // with KeepDurable
};

}  // namespace

std::unique_ptr<Disk> MakePosixDisk(bool useOpenat2) {
  return std::make_unique<PosixDisk>(useOpenat2);
}

std::unique_ptr<Disk> MakeSystemDisk() {
  return MakePosixDisk(true);
}

}  // namespace qlmrdl
