// The entries a job with checkpoints has finished, in the order it finished them, as records
// appended to a file beside the checkpoint: the next run checks them against the disk before it
// goes on, so that a file removed or changed since is never taken for done.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/disk.h"

namespace qlmrdl {

struct FinishedEntry {
  std::string name;  // as the archive has it
  DiskStamp stamp;

  bool operator==(const FinishedEntry&) const = default;
};

// One record: the kind, the name (a u32 length and its bytes), the size and the time, all
// little-endian. About 30 bytes beside the name, so 100,000 files take a few MiB.
void AppendFinishedEntry(std::string& records, const FinishedEntry& entry);
// Every record of `records`, or none when they are not all whole records.
std::optional<std::vector<FinishedEntry>> ParseFinishedEntries(std::string_view records);

}  // namespace qlmrdl
