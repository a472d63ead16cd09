// Creating directories and files for extraction. Everything under the destination is opened
// relative to a descriptor of the destination, so that no path, however it resolves through
// links already on disk, can leave it. Failures are returned as the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlmrdl::os {

// True for the error numbers that mean the volume or the user's quota is full.
bool IsDiskFullError(int error);

// Creates one directory at an absolute path; 0 or the error number (EEXIST included).
int MakeDirectory(const std::string& path);

class OutputFile;

// The destination directory, held open for the extraction.
class RootDirectory {
 public:
  RootDirectory() = default;
  ~RootDirectory();
  RootDirectory(const RootDirectory&) = delete;
  RootDirectory& operator=(const RootDirectory&) = delete;

  // 0 or the error number; later calls fail with that number when it did not open.
  int Open(const std::string& path);

  // Creates one directory at `relative` (no leading slash); only its last component is made.
  int MakeDirectory(const std::string& relative);

  // Creates or truncates the file at `relative` for writing.
  int CreateFile(const std::string& relative, OutputFile& file);

 private:
  int fd_ = -1;
  int openError_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all `size` bytes, repeating short writes; 0 or the error number.
  int Write(const uint8_t* data, size_t size);
  // 0 or the error number; a file is closed at most once.
  int Close();

 private:
  friend class RootDirectory;
  int fd_ = -1;
};

}  // namespace qlmrdl::os
