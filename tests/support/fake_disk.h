// A file system in memory for extraction tests, with the faults a real disk shows only as root
// or by luck: a full volume, a failing close, a short write, a refused create or mkdir.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "extract/disk.h"

namespace qlmrdl::testing {

struct FakeDiskState {
  std::set<std::u16string> directories{u"/"};
  std::map<std::u16string, std::string> files;  // path to contents
  std::map<std::u16string, int64_t> modified;   // path to the tick of its last write
  int64_t clock = 0;
  int openFiles = 0;

  // Faults; the defaults make a well-behaved, endless disk.
  uint64_t freeBytes = UINT64_MAX;  // writes beyond this fail with DiskFull
  size_t shortWriteBy = 0;          // every write reports this many bytes fewer, no error
  DiskResult closeResult;           // what closing a file gives
  DiskResult createResult;          // what creating a file gives, when not ok
  std::map<std::u16string, DiskResult> directoryResults;  // what making these directories gives

  // Contents relative to `root`; directories end in "/", as testing::Tree has them.
  std::map<std::string, std::string> TreeUnder(const std::u16string& root) const;
};

std::unique_ptr<Disk> MakeFakeDisk(std::shared_ptr<FakeDiskState> state);

}  // namespace qlmrdl::testing
