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

// The folder at or above `p`, and below its volume root, that exists, in the long form; empty
// when none does.
std::u16string NearestExisting(std::u16string p, size_t rootSize) {
  while (p.size() >= rootSize) {
    const std::u16string longPath = ToLongPath(p);
    if (GetFileAttributesW(reinterpret_cast<const wchar_t*>(longPath.c_str())) !=
        INVALID_FILE_ATTRIBUTES) {
      return longPath;
    }
    const size_t cut = p.find_last_of(u"\\/");
    if (cut == std::u16string::npos)
      break;
    p.resize(cut);
  }
  return {};
}

}  // namespace

uint64_t FreeBytesAt(const std::u16string& path) {
  std::u16string asked = VolumeRoot(path);
  // The nearest existing folder itself is asked, not its volume's root: a volume mounted on a
  // folder, and a quota on a folder, give it a free space of its own. The root stands in when
  // nothing of the path exists yet.
  if (std::u16string existing = NearestExisting(path, asked.size()); !existing.empty()) {
    asked = std::move(existing);
    if (asked.back() != u'\\')
      asked.push_back(u'\\');
  }
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t*>(asked.c_str()), &available, nullptr,
                           nullptr)) {
    return UINT64_MAX;  // unknown: the check lets the job go on
  }
  return available.QuadPart;
}

}  // namespace qlmrdl::os
