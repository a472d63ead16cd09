#include <errno.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/text.h"
#include "os/disk_space.h"

namespace qlmrdl::os {

namespace {

constexpr long kMsdosMagic = 0x4d44;  // vfat and msdos, as statfs names them

// The path itself or its nearest ancestor that exists; empty when none can be found.
std::string NearestExisting(const std::u16string& path) {
  std::string probe = WideToUtf8(path);
  for (;;) {
    if (!probe.empty() && access(probe.c_str(), F_OK) == 0)
      return probe;
    const size_t slash = probe.find_last_of('/');
    if (probe == "/" || slash == std::string::npos)
      return {};
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
}

}  // namespace

uint64_t FreeBytesAt(const std::u16string& path) {
  const std::string existing = NearestExisting(path);
  struct statvfs info {};
  if (existing.empty() || statvfs(existing.c_str(), &info) != 0)
    return UINT64_MAX;
  // f_bavail leaves out the blocks reserved for the superuser, as a user would see it.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

uint64_t LargestFileAt(const std::u16string& path) {
  const std::string existing = NearestExisting(path);
  struct statfs info {};
  if (existing.empty() || statfs(existing.c_str(), &info) != 0)
    return UINT64_MAX;
  return static_cast<long>(info.f_type) == kMsdosMagic ? 0xFFFFFFFFull : UINT64_MAX;
}

uint32_t ProbeWriteAt(const std::u16string& path) {
  const std::string existing = NearestExisting(path);
  if (existing.empty())
    return ENOENT;
  std::string name = existing + (existing.back() == '/' ? "" : "/") + ".qlmrdl-probe-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0)
    return static_cast<uint32_t>(errno);
  // A file system that takes the name but not a byte is no better.
  const char byte = 0;
  const uint32_t failure = write(fd, &byte, 1) == 1 ? 0 : static_cast<uint32_t>(errno);
  close(fd);
  unlink(name.c_str());
  return failure;
}

}  // namespace qlmrdl::os
