#include <windows.h>

#include "core/paths.h"
#include "os/disk_space.h"

namespace qlmrdl::os {

namespace {

// The root of the volume that holds `p`: "D:\" for a drive path, "\\server\share\" for a
// network path, and anything else unchanged for the system to make of it.
std::u16string VolumeRoot(const std::u16string& p) {
  const size_t n = p.size();
  if (n > 2 && p[1] == u':' && IsPathSeparator(p[2]))
    return p.substr(0, 2) + u"\\";
  if (n < 2)
    return p;
  if (p[0] == u'\\' && p[1] == u'\\' && n > 2) {
    const size_t i = p.find(u'\\', 2);
    if (i == std::u16string::npos)
      return p;
    const size_t j = i + 1 < n ? p.find(u'\\', i + 1) : std::u16string::npos;
    std::u16string root = j == std::u16string::npos ? p : p.substr(0, j);
    if (root.back() != u'\\')
      root.push_back(u'\\');
    return root;
  }
  return p;
}

}  // namespace

uint64_t FreeBytesAt(const std::u16string& path) {
  const std::u16string root = VolumeRoot(path);
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t*>(root.c_str()), &available, nullptr,
                           nullptr)) {
    return UINT64_MAX;  // unknown: the check lets the job go on
  }
  return available.QuadPart;
}

}  // namespace qlmrdl::os
