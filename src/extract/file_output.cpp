#include "extract/file_output.h"

#include <algorithm>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace qlmrdl {

namespace {

// "code 705", with the file and the system's reason beside it. A file another program holds is
// one a later run can write, so its checkpoint stays.
[[noreturn]] void ThrowCannotWrite(const std::u16string& path, const DiskResult& result) {
  std::string detail = WideToUtf8(path) + ": " + DescribeSystemError(result.systemCode);
  if (result.kind == DiskErrorKind::InUse)
    throw FileInUseException(ErrorCode::kFileNotCreated, std::move(detail));
  throw DlException(ErrorCode::kFileNotCreated, std::move(detail));
}

}  // namespace

FileOutput::FileOutput(std::u16string root, std::unique_ptr<Disk> disk)
    : root_(std::move(root)), disk_(std::move(disk)) {
  // The directory has to exist before OpenRoot below can open it.
  CreateDirectories(root_);
  // A root that cannot be opened fails every later file with its own error.
  disk_->OpenRoot(ToLongPath(root_));
}

void FileOutput::CreateDirectories(const std::u16string& path) {
  if (path.empty())
    return;
  // Ancestors first, outcomes ignored: the last call decides.
  for (size_t i = 1; i < path.size(); ++i) {
    // For "D:\a\b" the loop makes "D:" and "D:\a", and the call after it makes the full path.
    // Starting at 1 keeps a leading separator from giving an empty path.
    if (IsPathSeparator(path[i]))
      disk_->MakeDirectory(ToLongPath(path.substr(0, i)));
  }
  const DiskResult result = disk_->MakeDirectory(ToLongPath(path));
  // A directory left by an earlier entry or an earlier run counts as success.
  if (result.ok() || result.kind == DiskErrorKind::AlreadyExists)
    return;
  if (result.kind == DiskErrorKind::DiskFull)
    ThrowDiskFull(0, 0);
  ThrowSystemError("failed to create directory: " + WideToUtf8(path), result.systemCode);
}

DiskResult FileOutput::Look(const std::u16string& path, DiskStamp& stamp) {
  return disk_->Look(ToLongPath(path), stamp);
}

void FileOutput::MakeParent(const std::u16string& path) {
  const std::u16string parent = path.substr(0, path.find_last_of(kPathSeparators));
  // Files of one folder usually follow each other; their parent is made once.
  if (parent != lastParent_) {
    if (parent.size() >= root_.size())
      CreateDirectories(parent);
    // Set only after CreateDirectories returned, so a parent that failed is tried again for the
    // next file.
    lastParent_ = parent;
  }
}

void FileOutput::WriteFile(const std::u16string& path, uint64_t size, const ByteSource& source,
                           const ByteLender& lend, const std::atomic<bool>& cancelRequested) {
  MakeParent(path);
  std::unique_ptr<DiskFile> file;
  if (const DiskResult opened = disk_->CreateFile(ToLongPath(path), file); !opened.ok()) {
    lastParent_.clear();
    if (opened.kind == DiskErrorKind::DiskFull)
      ThrowDiskFull(0, 0);
    ThrowCannotWrite(path, opened);
  }
  written_ = 0;
  WriteData(*file, size, source, lend, cancelRequested);
}

void FileOutput::ContinueFile(const std::u16string& path, uint64_t size, uint64_t done,
                              const ByteSource& source, const ByteLender& lend,
                              const std::atomic<bool>& cancelRequested) {
  std::unique_ptr<DiskFile> file;
  if (const DiskResult opened = disk_->ContinueFile(ToLongPath(path), done, file); !opened.ok()) {
    if (opened.kind == DiskErrorKind::InUse)
      ThrowCannotWrite(path, opened);
    throw CannotContinue("the file begun is not as it was left: " + WideToUtf8(path));
  }
  written_ = done;
  WriteData(*file, size - done, source, lend, cancelRequested);
}

void FileOutput::CheckContinuable(const std::u16string& path, uint64_t done) {
  std::unique_ptr<DiskFile> file;
  const DiskResult opened = disk_->ContinueFile(ToLongPath(path), done, file);
  if (opened.kind == DiskErrorKind::InUse)
    ThrowCannotWrite(path, opened);
  if (!opened.ok() || !file->Close().ok())
    throw CannotContinue("the file begun is not as it was left: " + WideToUtf8(path));
}

void FileOutput::WriteData(DiskFile& file, uint64_t size, const ByteSource& source,
                           const ByteLender& lend, const std::atomic<bool>& cancelRequested) {
  // Whatever leaves, no file is being written any more.
  struct Done {
    uint64_t& written;
    ~Done() { written = 0; }
  } done{written_};

  // Grown to what the files need, up to 4 MiB, and never zero-filled: a payload of small files
  // does not pay for a large buffer.
  const size_t need = static_cast<size_t>(std::min<uint64_t>(size, kTarDataBufferSize));
  if (!lend && need > dataBufferSize_) {
    dataBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(need);
    dataBufferSize_ = need;
  }
  for (uint64_t remaining = size; remaining > 0;) {
    if (cancelRequested.load())
      ThrowCancelled();
    const uint64_t most = std::min<uint64_t>(remaining, kTarDataBufferSize);
    std::span<const uint8_t> chunk;
    if (lend) {
      chunk = lend(most);
    } else {
      const uint64_t got = ReadExactly(source, dataBuffer_.get(), most);
      chunk = {dataBuffer_.get(), static_cast<size_t>(got)};
    }
    if (chunk.empty() || (!lend && chunk.size() < most))
      ThrowError(ErrorCode::kCutEntryData);
    size_t written = 0;
    const DiskResult result = file.Write(chunk.data(), chunk.size(), written);
    if (!result.ok() || written != chunk.size()) {
      if (result.kind == DiskErrorKind::DiskFull)
        ThrowDiskFull(0, 0);
      ThrowError(ErrorCode::kFileWriteFailed);
    }
    remaining -= chunk.size();
    written_ += chunk.size();
  }
  if (stamps_ && !file.Stamp(lastStamp_).ok())
    ThrowError(ErrorCode::kFileWriteFailed);
  // Some file systems report a full disk only when the file is closed.
  if (const DiskResult closed = file.Close(); !closed.ok()) {
    if (closed.kind == DiskErrorKind::DiskFull)
      ThrowDiskFull(0, 0);
    ThrowError(ErrorCode::kFileWriteFailed);
  }
}

// Uses disk_ alone, as it may run on another thread while WriteData changes the other fields.
void FileOutput::MakeDurable() {
  const DiskResult result = disk_->Sync();
  if (result.ok())
    return;
  if (result.kind == DiskErrorKind::DiskFull)
    ThrowDiskFull(0, 0);
  ThrowSystemError("failed to flush the files written to the disk", result.systemCode);
}

}  // namespace qlmrdl
