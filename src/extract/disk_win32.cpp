// Disk over Win32 file calls with long paths. Beneath the root, every existing directory on the
// way is opened without following reparse points and refused when it is a link, so that no
// junction or symbolic link already on disk can lead a new directory or file out of the root.
// The root and those directories stay open with a right that takes part in sharing checks and
// without delete sharing, so that nobody can rename, delete or replace them in between; the
// chain of the last call is kept for the next, so that the files of one folder cost one walk.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Disk::CreateFile is a method here, not the system's macro.
#undef CreateFile
#include "extract/disk_win32.h"

#ifndef ERROR_REPARSE_POINT_ENCOUNTERED
#define ERROR_REPARSE_POINT_ENCOUNTERED 4395
#endif

namespace qlmrdl {

namespace {

const wchar_t* AsWide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

DiskResult FromWin32(DWORD error) {
  if (error == ERROR_SUCCESS)
    return {};
  DiskErrorKind kind = DiskErrorKind::Other;
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    kind = DiskErrorKind::AlreadyExists;
  else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    kind = DiskErrorKind::NotFound;
  else if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
    kind = DiskErrorKind::DiskFull;
  else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    kind = DiskErrorKind::InUse;
  return {kind, static_cast<uint32_t>(error)};
}

// A virus scanner or the indexer may hold a file of ours for a moment after we closed it; what
// fails for that alone is tried again for about half a second.
template <typename Call>
DWORD RetriedWhileHeld(Call call) {
  for (int attempt = 1;; ++attempt) {
    const DWORD error = call();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 10)
      return error;
    Sleep(50);
  }
}

// A file of the payload that another program has open (a running game, an editor) is waited
// for about three seconds, as installers do. Access denied is not waited for here: it is what a
// directory or a read-only file in the file's place gives.
template <typename Call>
DWORD RetriedWhileInUse(Call call) {
  for (int attempt = 1;; ++attempt) {
    const DWORD error = call();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt == 31)
      return error;
    Sleep(100);
  }
}

// A directory held for the disk's life. FILE_READ_ATTRIBUTES alone takes no part in sharing, so
// it would not stop a rename; listing does, and without FILE_SHARE_DELETE every open for DELETE
// (a rename, a delete, a replacement of the directory) fails with a sharing violation. Write
// sharing lets a rename within the directory open it as its target's parent.
HANDLE OpenHeldDirectory(const std::u16string& path, DWORD flags) {
  return ::CreateFileW(AsWide(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

int64_t TimeOf(const LARGE_INTEGER& time) {
  return static_cast<int64_t>(time.QuadPart);
}

bool SameIgnoringAsciiCase(char16_t a, char16_t b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return lower(a) == lower(b);
}

// The directories from the root down to the last file's folder, each opened and checked once and
// held open while the next paths share them.
class HeldChain {
 public:
  HeldChain() = default;
  HeldChain(const HeldChain&) = delete;
  HeldChain& operator=(const HeldChain&) = delete;
  ~HeldChain() { KeepFirst(0); }

  size_t size() const { return held_.size(); }
  const std::u16string& PathAt(size_t i) const { return held_[i].path; }
  void Push(std::u16string path, HANDLE handle) { held_.push_back({std::move(path), handle}); }
  // Closes every directory after the first `count`.
  void KeepFirst(size_t count) {
    while (held_.size() > count) {
      CloseHandle(held_.back().handle);
      held_.pop_back();
    }
  }

 private:
  struct Held {
    std::u16string path;
    HANDLE handle;
  };
  std::vector<Held> held_;
};

// The handles of the files a durable disk has open, for Sync on another thread.
struct OpenFiles {
  std::mutex mutex;
  std::set<HANDLE> handles;
};

class Win32File final : public DiskFile {
 public:
  // With `open` (a durable disk's), the data reaches the storage before the handle is closed,
  // and the disk's Sync flushes it while it is open: Windows has no call that flushes a
  // volume's files for a process without administrator rights.
  explicit Win32File(HANDLE handle, std::shared_ptr<OpenFiles> open = nullptr)
      : handle_(handle), open_(std::move(open)) {
    if (open_) {
      std::lock_guard<std::mutex> lock(open_->mutex);
      open_->handles.insert(handle_);
    }
  }
  ~Win32File() override { Close(); }

  DiskResult Write(const uint8_t* data, size_t size, size_t& written) override {
    written = 0;
    while (written < size) {
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - written, 1u << 30));
      DWORD n = 0;
      if (!::WriteFile(handle_, data + written, piece, &n, nullptr))
        return FromWin32(GetLastError());
      if (n == 0)
        return FromWin32(ERROR_WRITE_FAULT);
      written += n;
    }
    return {};
  }

  DiskResult Close() override {
    if (handle_ == INVALID_HANDLE_VALUE)
      return {};
    DWORD error = ERROR_SUCCESS;
    if (open_) {
      if (!FlushFileBuffers(handle_))
        error = GetLastError();
      std::lock_guard<std::mutex> lock(open_->mutex);
      open_->handles.erase(handle_);
    }
    if (!CloseHandle(handle_) && error == ERROR_SUCCESS)
      error = GetLastError();
    handle_ = INVALID_HANDLE_VALUE;
    return FromWin32(error);
  }

  // Closing a handle that wrote may move the file's time again (FAT does), unless it was set
  // explicitly: the time read is set back, so that it is the one that stays.
  DiskResult Stamp(DiskStamp& stamp) override {
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handle_, &size)) {
      return FromWin32(GetLastError());
    }
    FILE_BASIC_INFO pinned{};
    pinned.LastWriteTime = basic.LastWriteTime;
    if (!SetFileInformationByHandle(handle_, FileBasicInfo, &pinned, sizeof pinned))
      return FromWin32(GetLastError());
    stamp = {DiskStamp::Kind::File, static_cast<uint64_t>(size.QuadPart),
             TimeOf(basic.LastWriteTime)};
    return {};
  }

 private:
  HANDLE handle_;
  const std::shared_ptr<OpenFiles> open_;
};

class Win32Disk final : public Disk {
 public:
  explicit Win32Disk(ReparsePointTest isReparsePoint)
      : isReparsePoint_(std::move(isReparsePoint)) {}
  ~Win32Disk() override {
    if (root_ != INVALID_HANDLE_VALUE)
      CloseHandle(root_);
  }

  DiskResult OpenRoot(const std::u16string& root) override {
    rootPath_ = root;
    while (!rootPath_.empty() && rootPath_.back() == u'\\')
      rootPath_.pop_back();
    // The root itself may be a link: the user chose it. It stays open, and cannot be renamed
    // away, for the disk's whole life.
    root_ = OpenHeldDirectory(root, 0);
    rootError_ = root_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    rootOpened_ = true;
    return FromWin32(rootError_);
  }

  DiskResult MakeDirectory(const std::u16string& path) override {
    std::u16string relative;
    if (!Beneath(path, relative)) {
      // The root's own ancestors, made before the root was fixed.
      return FromWin32(CreateDirectoryW(AsWide(path), nullptr) ? ERROR_SUCCESS : GetLastError());
    }
    if (const DWORD error = HoldParents(relative); error != ERROR_SUCCESS)
      return FromWin32(error);
    return FromWin32(CreateDirectoryW(AsWide(path), nullptr) ? ERROR_SUCCESS : GetLastError());
  }

  DiskResult CreateFile(const std::u16string& path, std::unique_ptr<DiskFile>& file) override {
    std::u16string relative;
    if (!Beneath(path, relative))
      return FromWin32(ERROR_ACCESS_DENIED);  // files are only ever written beneath the root
    if (const DWORD error = HoldParents(relative); error != ERROR_SUCCESS)
      return FromWin32(error);
    // A link in the file's own place is opened as itself, never followed, and then refused.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = RetriedWhileInUse([&] {
          handle = ::CreateFileW(AsWide(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        });
        error != ERROR_SUCCESS) {
      return FromWin32(error);
    }
    if (isReparsePoint_(handle, path)) {
      CloseHandle(handle);
      return FromWin32(ERROR_REPARSE_POINT_ENCOUNTERED);
    }
    // Only a disk file is written: under Wine a Unix FIFO or device can stand in a file's place.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return FromWin32(ERROR_BAD_FILE_TYPE);
    }
    file = std::make_unique<Win32File>(handle, open_);
    return {};
  }

  DiskResult ContinueFile(const std::u16string& path, uint64_t length,
                          std::unique_ptr<DiskFile>& file) override {
    std::u16string relative;
    if (!Beneath(path, relative))
      return FromWin32(ERROR_ACCESS_DENIED);
    if (const DWORD error = HoldParents(relative); error != ERROR_SUCCESS)
      return FromWin32(error);
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open; a link opens as itself.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = RetriedWhileInUse([&] {
          handle = ::CreateFileW(AsWide(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        });
        error != ERROR_SUCCESS) {
      return FromWin32(error == ERROR_ACCESS_DENIED ? ERROR_BAD_FILE_TYPE : error);
    }
    auto opened = std::make_unique<Win32File>(handle, open_);
    LARGE_INTEGER size{};
    if (isReparsePoint_(handle, path) || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileSizeEx(handle, &size) || static_cast<uint64_t>(size.QuadPart) < length) {
      return FromWin32(ERROR_BAD_FILE_TYPE);
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
      return FromWin32(GetLastError());
    file = std::move(opened);
    return {};
  }

  DiskResult Look(const std::u16string& path, DiskStamp& stamp) override {
    std::u16string relative;
    if (!Beneath(path, relative))
      return FromWin32(ERROR_ACCESS_DENIED);
    if (const DWORD error = HoldParents(relative); error != ERROR_SUCCESS)
      return FromWin32(error);
    HANDLE handle = ::CreateFileW(
        AsWide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return FromWin32(GetLastError());
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    DWORD error = ERROR_SUCCESS;
    if (isReparsePoint_(handle, path) || GetFileType(handle) != FILE_TYPE_DISK)
      error = ERROR_BAD_FILE_TYPE;
    else if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
      error = GetLastError();
    else if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      stamp = {DiskStamp::Kind::Directory, 0, 0};
    else if (!GetFileSizeEx(handle, &size))
      error = GetLastError();
    else
      stamp = {DiskStamp::Kind::File, static_cast<uint64_t>(size.QuadPart),
               TimeOf(basic.LastWriteTime)};
    CloseHandle(handle);
    return FromWin32(error);
  }

  void KeepDurable() override {
    if (!open_)
      open_ = std::make_shared<OpenFiles>();
  }

  // Every file closed since KeepDurable was flushed as it closed; the open ones are flushed
  // through handles of their own, so that a writer closing them meanwhile does no harm. NTFS
  // logs the directories' changes with the files'.
  DiskResult Sync() override {
    if (!open_)
      return FromWin32(ERROR_INVALID_FUNCTION);
    std::vector<HANDLE> copies;
    DWORD error = ERROR_SUCCESS;
    {
      std::lock_guard<std::mutex> lock(open_->mutex);
      for (HANDLE handle : open_->handles) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
          copies.push_back(copy);
        } else if (error == ERROR_SUCCESS) {
          error = GetLastError();
        }
      }
    }
    for (HANDLE copy : copies) {
      if (!FlushFileBuffers(copy) && error == ERROR_SUCCESS)
        error = GetLastError();
      CloseHandle(copy);
    }
    return FromWin32(error);
  }

  DiskResult ReadRootFile(const std::u16string& name, size_t most, std::string& bytes) override {
    if (root_ == INVALID_HANDLE_VALUE)
      return FromWin32(rootError_);
    HANDLE handle = ::CreateFileW(AsWide(RootChild(name)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return FromWin32(GetLastError());
    DWORD error = ERROR_SUCCESS;
    bytes.clear();
    if (isReparsePoint_(handle, RootChild(name)) || GetFileType(handle) != FILE_TYPE_DISK)
      error = ERROR_BAD_FILE_TYPE;
    char buffer[4096];
    for (DWORD n = 0; error == ERROR_SUCCESS;) {
      if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr))
        error = GetLastError();
      else if (n == 0)
        break;
      else if (bytes.size() + n > most)
        error = ERROR_FILE_TOO_LARGE;
      else
        bytes.append(buffer, n);
    }
    CloseHandle(handle);
    return FromWin32(error);
  }

  DiskResult ReplaceRootFile(const std::u16string& name, std::string_view bytes) override {
    if (root_ == INVALID_HANDLE_VALUE)
      return FromWin32(rootError_);
    const std::u16string target = RootChild(name);
    const std::u16string temporary = target + u".new";
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = RetriedWhileHeld([&] {
          handle = ::CreateFileW(AsWide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        });
        error != ERROR_SUCCESS) {
      return FromWin32(error);
    }
    Win32File file(handle, std::make_shared<OpenFiles>());
    size_t written = 0;
    DiskResult result =
        file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), written);
    if (const DiskResult closed = file.Close(); result.ok())
      result = closed;
    if (result.ok()) {
      result = FromWin32(RetriedWhileHeld([&] {
        return MoveFileExW(AsWide(temporary), AsWide(target),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? ERROR_SUCCESS
                   : GetLastError();
      }));
    }
    if (!result.ok())
      DeleteFileW(AsWide(temporary));
    return result;
  }

  DiskResult RemoveRootFile(const std::u16string& name) override {
    if (root_ == INVALID_HANDLE_VALUE)
      return FromWin32(rootError_);
    return FromWin32(RetriedWhileHeld(
        [&] { return DeleteFileW(AsWide(RootChild(name))) ? ERROR_SUCCESS : GetLastError(); }));
  }

  DiskResult WriteRootFileAt(const std::u16string& name, uint64_t offset,
                             std::string_view bytes) override {
    if (root_ == INVALID_HANDLE_VALUE)
      return FromWin32(rootError_);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DWORD error = RetriedWhileHeld([&] {
          handle = ::CreateFileW(AsWide(RootChild(name)), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 offset == 0 ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        });
        error != ERROR_SUCCESS) {
      return FromWin32(error);
    }
    Win32File file(handle, std::make_shared<OpenFiles>());  // flushed as it closes
    LARGE_INTEGER size{};
    if (isReparsePoint_(handle, RootChild(name)) || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileSizeEx(handle, &size) || static_cast<uint64_t>(size.QuadPart) < offset) {
      return FromWin32(ERROR_BAD_FILE_TYPE);
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
      return FromWin32(GetLastError());
    size_t written = 0;
    DiskResult result =
        file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), written);
    if (const DiskResult closed = file.Close(); result.ok())
      result = closed;
    return result;
  }

 private:
  std::u16string RootChild(const std::u16string& name) const { return rootPath_ + u"\\" + name; }

  // True with the part after "<root>\" when `path` lies strictly beneath the opened root.
  bool Beneath(const std::u16string& path, std::u16string& relative) const {
    if (!rootOpened_ || path.size() <= rootPath_.size() + 1 || path[rootPath_.size()] != u'\\')
      return false;
    for (size_t i = 0; i < rootPath_.size(); ++i) {
      if (!SameIgnoringAsciiCase(path[i], rootPath_[i]))
        return false;
    }
    relative = path.substr(rootPath_.size() + 1);
    return true;
  }

  // Holds every directory between the root and the last component of `relative` open, opened
  // without following reparse points and refused when it is one. What the last call held and
  // this path shares stays held; the rest is closed.
  DWORD HoldParents(const std::u16string& relative) {
    if (root_ == INVALID_HANDLE_VALUE)
      return rootError_;
    std::u16string current = rootPath_;
    size_t depth = 0;
    size_t start = 0;
    for (size_t slash; (slash = relative.find(u'\\', start)) != std::u16string::npos;
         start = slash + 1) {
      if (slash == start)
        continue;
      current.push_back(u'\\');
      current.append(relative, start, slash - start);
      if (depth < parents_.size() && parents_.PathAt(depth) == current) {
        ++depth;
        continue;
      }
      parents_.KeepFirst(depth);
      HANDLE dir = OpenHeldDirectory(current, FILE_FLAG_OPEN_REPARSE_POINT);
      if (dir == INVALID_HANDLE_VALUE)
        return GetLastError();
      if (isReparsePoint_(dir, current)) {
        CloseHandle(dir);
        return ERROR_REPARSE_POINT_ENCOUNTERED;
      }
      parents_.Push(current, dir);
      ++depth;
    }
    parents_.KeepFirst(depth);
    return ERROR_SUCCESS;
  }

  const ReparsePointTest isReparsePoint_;
  bool rootOpened_ = false;
  std::u16string rootPath_;
  HANDLE root_ = INVALID_HANDLE_VALUE;
  DWORD rootError_ = ERROR_SUCCESS;
  std::shared_ptr<OpenFiles> open_;  // once KeepDurable was called
  HeldChain parents_;
};

}  // namespace

bool HasReparsePointAttribute(void* handle, const std::u16string&) {
  // Only the attributes: GetFileInformationByHandle also asks the volume for its serial number,
  // which under Wine is a round trip to the mount manager for every file and directory walked.
  FILE_ATTRIBUTE_TAG_INFO info{};
  // A handle whose attributes cannot be read is treated like a link: refused.
  return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
         ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          IsNameSurrogateTag(info.ReparseTag));
}

bool IsNameSurrogateTag(uint32_t tag) {
  return (tag & 0x20000000u) != 0;
}

std::unique_ptr<Disk> MakeWin32Disk(ReparsePointTest isReparsePoint) {
  return std::make_unique<Win32Disk>(std::move(isReparsePoint));
}

std::unique_ptr<Disk> MakeSystemDisk() {
  return MakeWin32Disk(&HasReparsePointAttribute);
}

}  // namespace qlmrdl
