// What the file system where the download goes allows: how much, how large a file, whether
// anything at all.
#pragma once

#include <cstdint>
#include <string>

namespace qlmrdl::os {

// Each takes a full path that need not exist yet: its nearest existing ancestor is asked, where
// the folder would be made.

// Bytes available to the calling user on the file system that holds `path`. All ones when that
// cannot be learned.
uint64_t FreeBytesAt(const std::u16string& path);

// The largest file that file system can hold: 4 GiB - 1 on FAT; all ones where there is no
// such limit or it cannot be learned.
uint64_t LargestFileAt(const std::u16string& path);

// Makes a small file there and removes it again: 0 when that worked, else the system's number
// (errno or GetLastError) of the failure.
uint32_t ProbeWriteAt(const std::u16string& path);

}  // namespace qlmrdl::os
