// The Tar extractor's side that touches the disk: entry names to safe paths, directories,
// file data.
#include <algorithm>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "extract/tar_extractor.h"

namespace qlmrdl {

void TarExtractor::CheckEntryName(const std::string& name) {
  if (name.empty())
    ThrowError("code 707");
  if (name.front() == '/' || name.front() == '\\')
    ThrowError("code 708");
  if (name.find(':') != std::string::npos)
    ThrowError("code 709");
  if (name.find('\\') != std::string::npos)
    ThrowError("code 710");
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") ==
        0) {
      ThrowError("code 711");
    }
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
}

std::u16string TarExtractor::EntryPath(const std::string& name) const {
  CheckEntryName(name);
  std::u16string relative = Utf8ToWide(name);
  while (!relative.empty() && relative.back() == u'/')
    relative.pop_back();
  if (relative.empty())
    ThrowError("code 712");

  const std::u16string full = FullPath(destinationRoot_ + u"/" + relative);
  const size_t n = destinationRoot_.size();
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  const bool inside = full.size() >= n &&
                      std::equal(destinationRoot_.begin(), destinationRoot_.end(), full.begin(),
                                 [&](char16_t a, char16_t b) { return lower(a) == lower(b); }) &&
                      (full.size() == n || full[n] == u'/' || destinationRoot_ == u"/");
  if (!inside)
    ThrowError("code 713");
  return full;
}

// One directory: the destination itself by its absolute path, anything inside it through the
// destination's descriptor.
int TarExtractor::MakeDirectory(const std::u16string& path) {
  const size_t n = destinationRoot_.size();
  if (path.size() > n + 1 && path.compare(0, n, destinationRoot_) == 0 && path[n] == u'/') {
    return root_.MakeDirectory(WideToUtf8(std::u16string_view(path).substr(n + 1)));
  }
  return os::MakeDirectory(WideToUtf8(path));
}

void TarExtractor::CreateDirectories(const std::u16string& path) {
  if (path.empty())
    return;
  // Ancestors first, outcomes ignored: the last call decides.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == u'/')
      MakeDirectory(path.substr(0, i));
  }
  const int error = MakeDirectory(path);
  if (error == 0 || error == EEXIST)
    return;
  if (os::IsDiskFullError(error))
    ThrowDiskFull(0, 0);
  ThrowSystemError("failed to create directory: " + WideToUtf8(path), static_cast<uint32_t>(error));
}

void TarExtractor::WriteFileEntry(const std::string& name, uint64_t size) {
  const std::u16string path = EntryPath(name);
  const size_t slash = path.rfind(u'/');
  const std::u16string parent = path.substr(0, slash);
  // Files of one folder usually follow each other; their parent is made once.
  if (parent != lastParent_) {
    if (parent.size() >= destinationRoot_.size())
      CreateDirectories(parent);
    lastParent_ = parent;
  }

  const size_t n = destinationRoot_.size();
  os::OutputFile file;
  const int openError =
      path.size() > n + 1
          ? root_.CreateFile(WideToUtf8(std::u16string_view(path).substr(n + 1)), file)
          : EISDIR;
  if (openError != 0) {
    lastParent_.clear();
    if (os::IsDiskFullError(openError))
      ThrowDiskFull(0, 0);
    ThrowError("code 705");
  }

  for (uint64_t remaining = size; remaining > 0;) {
    if (jobStatus_.cancelRequested.load())
      ThrowCancelled();
    const uint64_t chunk = std::min<uint64_t>(remaining, dataBuffer_.size());
    if (ReadExactly(source_, dataBuffer_.data(), chunk) < chunk)
      ThrowError("code 704");
    if (const int error = file.Write(dataBuffer_.data(), static_cast<size_t>(chunk)); error != 0) {
      if (os::IsDiskFullError(error))
        ThrowDiskFull(0, 0);
      ThrowError("code 706");
    }
    remaining -= chunk;
  }
  // Some file systems report a full disk only when the file is closed.
  if (const int error = file.Close(); error != 0) {
    if (os::IsDiskFullError(error))
      ThrowDiskFull(0, 0);
    ThrowError("code 706");
  }
  SkipPadding(size);
}

}  // namespace qlmrdl
