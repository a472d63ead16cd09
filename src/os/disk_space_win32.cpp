#include <windows.h>

#include <string_view>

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

// A number in decimal, for a name.
std::u16string ToU16(unsigned long n) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return digits;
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

uint64_t LargestFileAt(const std::u16string& path) {
  // The volume's root as the path has it (a volume mounted on a folder included), without the
  // long form, which this call does not take everywhere.
  wchar_t volume[MAX_PATH + 1] = {};
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(reinterpret_cast<const wchar_t*>(path.c_str()), volume, MAX_PATH + 1) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                             MAX_PATH + 1)) {
    return UINT64_MAX;
  }
  // "FAT" and "FAT32"; exFAT has no such limit.
  return std::wstring_view(fileSystem).starts_with(L"FAT") ? 0xFFFFFFFFull : UINT64_MAX;
}

uint32_t ProbeWriteAt(const std::u16string& path) {
  std::u16string folder = NearestExisting(path, VolumeRoot(path).size());
  if (folder.empty())
    return ERROR_PATH_NOT_FOUND;
  if (folder.back() != u'\\')
    folder.push_back(u'\\');
  const std::u16string name =
      folder + u".qlmrdl-probe-" + ToU16(GetCurrentProcessId()) + u"-" + ToU16(GetTickCount());
  // Gone with its handle, whatever happens after.
  HANDLE file =
      CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_WRITE | DELETE, 0,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError();
  const char byte = 0;
  DWORD written = 0;
  const uint32_t failure = WriteFile(file, &byte, 1, &written, nullptr) && written == 1
                               ? 0
                               : static_cast<uint32_t>(GetLastError());
  CloseHandle(file);
  return failure;
}

}  // namespace qlmrdl::os
