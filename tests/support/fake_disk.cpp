#include "support/fake_disk.h"

#include <algorithm>

#include "core/text.h"

namespace qlmrdl::testing {

namespace {

// The numbers are only carried into messages; these are Linux's for the same situations.
constexpr uint32_t kNoEntry = 2, kNotDirectory = 20, kIsDirectory = 21, kInvalid = 22,
                   kNoSpace = 28;

// "/dest/a" gives "/dest", and "/dest" gives "/". A path without a slash is returned whole, as its
// own parent.
std::u16string Parent(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == 0 ? u"/" : path.substr(0, slash);
}

class FakeFile final : public DiskFile {
 public:
  FakeFile(std::shared_ptr<FakeDiskState> state, std::u16string path, std::string& contents)
      : state_(std::move(state)), path_(std::move(path)), contents_(contents) {
    ++state_->openFiles;
  }
  ~FakeFile() override { Close(); }

  DiskResult Write(const uint8_t* data, size_t size, size_t& written) override {
    written = size - std::min(size, state_->shortWriteBy);
    DiskResult result;
    if (written > state_->freeBytes) {
      written = static_cast<size_t>(state_->freeBytes);
      result = {DiskErrorKind::DiskFull, kNoSpace};
    }
    state_->freeBytes -= written;
    contents_.append(reinterpret_cast<const char*>(data), written);
    state_->modified[path_] = ++state_->clock;
    return result;
  }

  DiskResult Stamp(DiskStamp& stamp) override {
    stamp = {DiskStamp::Kind::File, contents_.size(), state_->modified[path_]};
    return {};
  }

  DiskResult Close() override {
    // Only the first close lowers openFiles and reports closeResult, so the destructor can call
    // this again after an explicit close.
    if (!open_)
      return {};
    open_ = false;
    --state_->openFiles;
    return state_->closeResult;
  }

 private:
  std::shared_ptr<FakeDiskState> state_;
  std::u16string path_;
  std::string& contents_;
  bool open_ = true;
};

// The disk keeps POSIX-style paths, so that tests read the same on every platform: a Windows
// long path such as \\?\Z:\dest\a is kept as /dest/a.
std::u16string Normalized(const std::u16string& path) {
#ifdef _WIN32
  // Drops the four-character long-path prefix if there is one, then the drive letter, and turns
  // the backslashes round.
  std::u16string p = path.starts_with(u"\\\\?\\") ? path.substr(4) : path;
  if (p.size() >= 2 && p[1] == u':')
    p.erase(0, 2);
  for (char16_t& c : p) {
    if (c == u'\\')
      c = u'/';
  }
  return p;
#else
  return path;
#endif
}

class FakeDisk final : public Disk {
 public:
  explicit FakeDisk(std::shared_ptr<FakeDiskState> state) : state_(std::move(state)) {}

  DiskResult OpenRoot(const std::u16string& root) override {
    root_ = Normalized(root);
    return {};
  }

  DiskResult MakeDirectory(const std::u16string& platformPath) override {
    const std::u16string path = Normalized(platformPath);
    // A result set for this path comes before all other checks, and the directory is not recorded
    // even if that result is a success.
    if (auto it = state_->directoryResults.find(path); it != state_->directoryResults.end())
      return it->second;
    if (state_->files.count(path) != 0 || state_->directories.count(path) != 0)
      return {DiskErrorKind::AlreadyExists, 17};
    // Parents are not created on the way, so callers must make directories from the top down. The
    // number tells a file in the parent's place from nothing there.
    if (state_->directories.count(Parent(path)) == 0) {
      const bool fileInTheWay = state_->files.count(Parent(path)) != 0;
      return {DiskErrorKind::Other, fileInTheWay ? kNotDirectory : kNoEntry};
    }
    state_->directories.insert(path);
    return {};
  }

  DiskResult CreateFile(const std::u16string& platformPath,
                        std::unique_ptr<DiskFile>& file) override {
    const std::u16string path = Normalized(platformPath);
    if (!state_->createResult.ok())
      return state_->createResult;
    if (state_->directories.count(path) != 0)
      return {DiskErrorKind::Other, kIsDirectory};
    if (state_->directories.count(Parent(path)) == 0)
      return {DiskErrorKind::Other, kNoEntry};
    std::string& contents = state_->files[path];
    contents.clear();
    state_->modified[path] = ++state_->clock;
    file = std::make_unique<FakeFile>(state_, path, contents);
    return {};
  }

  DiskResult ContinueFile(const std::u16string& platformPath, uint64_t length,
                          std::unique_ptr<DiskFile>& file) override {
    const auto it = state_->files.find(Normalized(platformPath));
    if (it == state_->files.end())
      return {DiskErrorKind::NotFound, kNoEntry};
    if (it->second.size() < length)
      return {DiskErrorKind::Other, kInvalid};
    it->second.resize(static_cast<size_t>(length));
    file = std::make_unique<FakeFile>(state_, it->first, it->second);
    return {};
  }

  DiskResult Look(const std::u16string& platformPath, DiskStamp& stamp) override {
    const std::u16string path = Normalized(platformPath);
    if (state_->directories.count(path) != 0) {
      stamp = {DiskStamp::Kind::Directory, 0, 0};
      return {};
    }
    const auto it = state_->files.find(path);
    if (it == state_->files.end())
      return {DiskErrorKind::NotFound, kNoEntry};
    stamp = {DiskStamp::Kind::File, it->second.size(), state_->modified[path]};
    return {};
  }

  void KeepDurable() override {}
  DiskResult Sync() override { return {}; }

  DiskResult ReadRootFile(const std::u16string& name, size_t most, std::string& bytes) override {
    const auto it = state_->files.find(root_ + u"/" + name);
    if (it == state_->files.end())
      return {DiskErrorKind::NotFound, kNoEntry};
    if (it->second.size() > most)
      return {DiskErrorKind::Other, kInvalid};
    bytes = it->second;
    return {};
  }
  DiskResult ReplaceRootFile(const std::u16string& name, std::string_view bytes) override {
    state_->files[root_ + u"/" + name] = std::string(bytes);
    return {};
  }
  DiskResult WriteRootFileAt(const std::u16string& name, uint64_t offset,
                             std::string_view bytes) override {
    const auto it = state_->files.find(root_ + u"/" + name);
    if (it == state_->files.end() ? offset != 0 : it->second.size() < offset)
      return {DiskErrorKind::Other, kInvalid};
    std::string& contents = state_->files[root_ + u"/" + name];
    contents.resize(static_cast<size_t>(offset));
    contents.append(bytes);
    return {};
  }
  DiskResult RemoveRootFile(const std::u16string& name) override {
    return state_->files.erase(root_ + u"/" + name) != 0
               ? DiskResult{}
               : DiskResult{DiskErrorKind::NotFound, kNoEntry};
  }

 private:
  std::shared_ptr<FakeDiskState> state_;
  std::u16string root_;
};

}  // namespace

std::map<std::string, std::string> FakeDiskState::TreeUnder(const std::u16string& root) const {
  std::map<std::string, std::string> tree;
  // The trailing slash keeps the root itself and siblings such as "/dest2" out of a listing of
  // "/dest". The root is not normalized, so it must be given in the stored form.
  const std::u16string prefix = root + u"/";
  auto relative = [&](const std::u16string& path) {
    return WideToUtf8(std::u16string_view(path).substr(prefix.size()));
  };
  for (const auto& d : directories) {
    // Directories get a trailing slash in their key, which tells them from empty files.
    if (d.starts_with(prefix))
      tree[relative(d) + "/"] = "";
  }
  for (const auto& [path, contents] : files) {
    if (path.starts_with(prefix))
      tree[relative(path)] = contents;
  }
  return tree;
}

// The caller keeps its own pointer to the state, and can so change failures during a run and
// inspect the files after the disk is gone.
std::unique_ptr<Disk> MakeFakeDisk(std::shared_ptr<FakeDiskState> state) {
  return std::make_unique<FakeDisk>(std::move(state));
}

}  // namespace qlmrdl::testing
