#include <sys/statvfs.h>

#include "core/text.h"
#include "os/disk_space.h"

namespace qlmrdl::os {

uint64_t FreeBytesAt(const std::u16string& path) {
  std::string probe = WideToUtf8(path);
  for (;;) {
    struct statvfs info {};
    if (!probe.empty() && statvfs(probe.c_str(), &info) == 0) {
      // f_bavail leaves out the blocks reserved for the superuser, as a user would see it.
      return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
    const size_t slash = probe.find_last_of('/');
    if (probe == "/" || slash == std::string::npos)
      return UINT64_MAX;
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
}

}  // namespace qlmrdl::os
