#include "tar_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlmrdl::pack {

namespace fs = std::filesystem;

namespace {

// Entries of one folder, sorted bytewise by name so that the same tree always packs the same.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(folder))
    entries.push_back(entry);
  // Directory iteration has no defined order. Comparing the native bytes is independent of the
  // locale: "B" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// Visits every entry depth-first with its name relative to the root, parents first.
template <typename Visit>
void Walk(const fs::path& root, const fs::path& folder, const std::string& prefix, Visit& visit) {
  for (const auto& entry : SortedEntries(folder)) {
    const std::string name = prefix + entry.path().filename().string();
    // The status of the entry itself, not of a link's target, so a symbolic link is refused
    // instead of followed.
    const auto status = entry.symlink_status();
    if (fs::is_directory(status)) {
      // The folder "data" is visited as "data/" before its contents, such as "data/a.bin", so that
      // unpacking can create it first.
      visit(entry, name + "/", true);
      Walk(root, entry.path(), name + "/", visit);
    } else if (fs::is_regular_file(status)) {
      visit(entry, name, false);
    } else {
      throw std::runtime_error("not a regular file or directory: " + entry.path().string());
    }
  }
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

la_ssize_t WriteCallback(archive*, void* sink, const void* data, size_t size) {
  (*static_cast<const Sink*>(sink))(static_cast<const uint8_t*>(data), size);
  // Returning the full size tells libarchive that the whole piece was taken.
  return static_cast<la_ssize_t>(size);
}

// libarchive's codes are negative and fall with severity, so warnings pass here while failed and
// fatal results throw.
void Check(archive* a, int result, const std::string& what) {
  if (result < ARCHIVE_WARN) {
    throw std::runtime_error(what + ": " + archive_error_string(a));
  }
}

}  // namespace

TreeTotals ScanTree(const fs::path& source) {
  if (!fs::is_directory(source)) {
    throw std::runtime_error("not a readable folder: " + source.string());
  }
  TreeTotals totals;
  auto visit = [&](const fs::directory_entry& entry, const std::string& name, bool directory) {
    totals.names.push_back(name);
    if (directory) {
      ++totals.directories;
    } else {
      ++totals.files;
      totals.bytes += entry.file_size();
    }
  };
  Walk(source, source, "", visit);
  return totals;
}

void WriteTar(const fs::path& source, const Sink& sink,
              const std::function<void(uint64_t files, uint64_t bytes)>& progress) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  // The restricted pax format writes plain ustar headers and adds a pax header only for what
  // ustar cannot hold, such as long names.
  Check(a.get(), archive_write_set_format_pax_restricted(a.get()), "tar format");
  // Without this the last block would be padded with zeros to the full blocking size.
  Check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1), "tar blocking");
  // Names are written as the bytes they are on disk (UTF-8 here), whatever the locale.
  Check(a.get(), archive_write_set_options(a.get(), "hdrcharset=BINARY"), "tar charset");
  Check(a.get(),
        archive_write_open2(a.get(), const_cast<Sink*>(&sink), nullptr, &WriteCallback, nullptr,
                            nullptr),
        "tar output");

  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  std::vector<char> buffer(1 << 20);
  uint64_t files = 0, bytes = 0;
  auto visit = [&](const fs::directory_entry& item, const std::string& name, bool directory) {
    // One entry object serves the whole tree and is cleared so that no field of the item before it
    // remains.
    archive_entry_clear(entry.get());
    archive_entry_copy_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
    archive_entry_set_mtime(entry.get(), 0, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // The header states the size before any data follows, so exactly this many bytes have to be
    // written. A file that has grown since is cut at this size, and one that has shrunk stops the
    // packing below.
    const uint64_t size = directory ? 0 : item.file_size();
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    Check(a.get(), archive_write_header(a.get(), entry.get()), "tar header for " + name);
    if (directory)
      return;

    std::ifstream in(item.path(), std::ios::binary);
    if (!in)
      throw std::runtime_error("cannot read " + item.path().string());
    uint64_t left = size;
    while (left > 0) {
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(buffer.size(), left)));
      const auto got = static_cast<size_t>(in.gcount());
      if (got == 0)
        throw std::runtime_error("file shrank while packing: " + item.path().string());
      if (archive_write_data(a.get(), buffer.data(), got) < 0) {
        // archive_write_data returns a byte count or a negative code. Passing ARCHIVE_FATAL makes
        // Check throw for any negative code, even one it would let pass as a warning.
        Check(a.get(), ARCHIVE_FATAL, "tar data for " + name);
      }
      left -= got;
      bytes += got;
    }
    // Folders returned earlier, so this counts the same files as ScanTree, and an empty file is
    // counted and reported too.
    ++files;
    if (progress)
      progress(files, bytes);
  };
  Walk(source, source, "", visit);
  // Closing writes the end marker and hands the last buffered bytes to the sink. It is done here
  // and not left to the deleter, which ignores the result.
  Check(a.get(), archive_write_close(a.get()), "tar end");
}

}  // namespace qlmrdl::pack
