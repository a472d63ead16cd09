#include "extract/tar_extractor.h"

#include <algorithm>
#include <string>

#include "core/errors.h"
#include "core/paths.h"
#include "extract/entry_names.h"

namespace qlmrdl {

namespace {

// The destination as a full path without a final separator; "code 701" when nothing is left.
std::u16string DestinationRoot(std::u16string_view destination) {
  std::u16string root(destination);
  while (!root.empty() && IsPathSeparator(root.back()))
    root.pop_back();
  if (root.empty())
    ThrowError(ErrorCode::kEmptyDestination);
  // The containment test compares full paths, so the root must be one too. The separator
  // keeps a bare drive ("D:") meaning that drive's root, not its current directory.
  root = FullPath(root + kPathSeparator);
  while (root.size() > 1 && IsPathSeparator(root.back()))
    root.pop_back();
  return root;
}

}  // namespace

std::u16string MakeDestination(std::u16string_view destination) {
  std::u16string root = DestinationRoot(destination);
  FileOutput made(root, MakeSystemDisk());
  return root;
}

// The flag is held by reference and must outlive the extractor. The destination directory is
// already created here, through FileOutput's constructor.
TarExtractor::TarExtractor(ByteSource source, std::u16string_view destination,
                           const std::atomic<bool>& cancelRequested, std::unique_ptr<Disk> disk)
    : source_(std::move(source)),
      cancelRequested_(cancelRequested),
      output_(std::make_unique<FileOutput>(DestinationRoot(destination), std::move(disk))) {}

void TarExtractor::Run() {
  uint8_t header[kTarBlockSize];
  std::string& pendingPath = pendingPath_;
  if (resumeInFile_) {
    resumeInFile_ = false;
    where_ = Where::FileData;
    output_->ContinueFile(EntryPath(entryName_), entrySize_, resumeDone_, source_, lend_,
                          cancelRequested_);
    where_ = Where::Other;
    if (entryDone_)
      entryDone_(entryName_, output_->lastStamp());
    SkipPadding(entrySize_);
  }
  for (;;) {
    if (cancelRequested_.load())
      ThrowCancelled();
    where_ = Where::Header;
    const uint64_t got = ReadExactly(source_, header, kTarBlockSize);
    where_ = Where::Other;
    if (got == 0)
      return;
    if (got < kTarBlockSize)
      ThrowError(ErrorCode::kCutTarHeader);
    if (std::all_of(header, header + kTarBlockSize, [](uint8_t b) { return b == 0; }))
      return;

    const uint8_t type = header[156];
    const uint64_t size = ParseTarSize(header + 124);
    if (type == 'x') {
      ReadExtendedHeader(size, pendingPath);
      continue;
    }
    std::string name;
    if (!pendingPath.empty()) {
      name = std::move(pendingPath);
      pendingPath.clear();
    } else if (const std::string prefix = TarField(header, 345, 155); !prefix.empty()) {
      name = prefix + "/" + TarField(header, 0, 100);
    } else {
      name = TarField(header, 0, 100);
    }
    if (type == '5') {
      CreateDirectories(EntryPath(name));
      if (entryDone_)
        entryDone_(name, DiskStamp{DiskStamp::Kind::Directory, 0, 0});
    } else if (type == '0' || type == 0) {
      WriteFileEntry(name, size);
    } else {
      ThrowError(ErrorCode::kEntryTypeRefused);
    }
  }
}

std::u16string TarExtractor::EntryPath(const std::string& name) const {
  return EntryPathUnder(destinationRoot(), name);
}

void TarExtractor::WriteFileEntry(const std::string& name, uint64_t size) {
  const std::u16string path = EntryPath(name);
  if (path.size() <= destinationRoot().size())
    ThrowError(ErrorCode::kFileNotCreated);  // the entry names the destination itself, a directory
  if (size > largestFile_) {
    throw DlException(ErrorCode::kFileTooLargeForDisk,
                      name + ": " + std::to_string(size) + " bytes, at most " +
                          std::to_string(largestFile_) + " fit in one file there");
  }
  entryName_ = name;
  entrySize_ = size;
  where_ = Where::FileData;
  output_->WriteFile(path, size, source_, lend_, cancelRequested_);
  where_ = Where::Other;
  if (entryDone_)
    entryDone_(name, output_->lastStamp());
  SkipPadding(size);
}

void TarExtractor::OnEntryDone(EntryDone done) {
  entryDone_ = std::move(done);
  output_->TakeStamps();
}

void TarExtractor::CheckFinished(const std::string& name, const DiskStamp& stamp) {
  std::u16string path;
  try {
    path = EntryPath(name);
  } catch (const DlException&) {
    throw CannotContinue("a finished entry has a name no entry could have");
  }
  DiskStamp now;
  if (!output_->Look(path, now).ok() || now != stamp)
    throw CannotContinue("an entry finished earlier was changed since: " + name);
}

void TarExtractor::ResumeAt(const TarResumePoint& point) {
  // A name from a checkpoint that breaks the rules means a damaged checkpoint, not a payload
  // to refuse.
  const auto checkedPath = [this](const std::string& name) {
    try {
      return EntryPath(name);
    } catch (const DlException&) {
      throw CannotContinue("the checkpoint names an entry no archive could hold");
    }
  };
  pendingPath_ = point.pendingPath;
  if (!pendingPath_.empty())
    checkedPath(pendingPath_);
  resumeInFile_ = point.at == TarResumePoint::At::FileData;
  if (!resumeInFile_)
    return;
  if (point.entryDone > point.entrySize)
    throw CannotContinue("a file begun beyond its size");
  entryName_ = point.entryName;
  entrySize_ = point.entrySize;
  resumeDone_ = point.entryDone;
  const std::u16string path = checkedPath(entryName_);
  if (path.size() <= destinationRoot().size())
    throw CannotContinue("the file begun is the destination");
  output_->CheckContinuable(path, resumeDone_);
}

std::optional<TarResumePoint> TarExtractor::ResumePoint() const {
  // The pending path goes along because its extended header lies before this point in the stream
  // and will not be read again.
  if (where_ == Where::Header)
    return TarResumePoint{TarResumePoint::At::Header, pendingPath_, {}, 0, 0};
  if (where_ == Where::FileData)
    return TarResumePoint{
        TarResumePoint::At::FileData, {}, entryName_, entrySize_, output_->fileBytesWritten()};
  return std::nullopt;
}

void TarExtractor::ReadExtendedHeader(uint64_t size, std::string& pendingPath) {
  if (size > kMaxExtendedHeaderSize)
    ThrowError(ErrorCode::kEntryTypeRefused);
  std::string data(static_cast<size_t>(size), '\0');
  if (ReadExactly(source_, reinterpret_cast<uint8_t*>(data.data()), size) < size) {
    ThrowError(ErrorCode::kCutEntryData);
  }
  SkipPadding(size);
  ApplyPaxRecords(data, pendingPath);
}

void TarExtractor::SkipPadding(uint64_t size) {
  uint8_t scratch[kTarBlockSize];
  const uint64_t padding = TarPadding(size);
  if (ReadExactly(source_, scratch, padding) < padding)
    ThrowError(ErrorCode::kCutEntryData);
}

}  // namespace qlmrdl
