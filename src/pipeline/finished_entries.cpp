#include "pipeline/finished_entries.h"

#include <cstdint>

namespace qlmrdl {

namespace {

constexpr uint32_t kMaxName = 64 * 1024;

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t GetLittleEndian(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return value;
}

}  // namespace

void AppendFinishedEntry(std::string& records, const FinishedEntry& entry) {
  records.push_back(static_cast<char>(entry.stamp.kind));
  PutLittleEndian(records, entry.name.size(), 4);
  records.append(entry.name);
  PutLittleEndian(records, entry.stamp.size, 8);
  PutLittleEndian(records, static_cast<uint64_t>(entry.stamp.modified), 8);
}

std::optional<std::vector<FinishedEntry>> ParseFinishedEntries(std::string_view records) {
  std::vector<FinishedEntry> entries;
  for (size_t at = 0; at < records.size();) {
    if (records.size() - at < 5)
      return std::nullopt;
    const uint8_t kind = static_cast<uint8_t>(records[at]);
    const uint64_t length = GetLittleEndian(records, at + 1, 4);
    at += 5;
    if ((kind != 1 && kind != 2) || length == 0 || length > kMaxName ||
        records.size() - at < length + 16) {
      return std::nullopt;
    }
    FinishedEntry entry;
    entry.name = std::string(records.substr(at, length));
    at += length;
    entry.stamp.kind = static_cast<DiskStamp::Kind>(kind);
    entry.stamp.size = GetLittleEndian(records, at, 8);
    entry.stamp.modified = static_cast<int64_t>(GetLittleEndian(records, at + 8, 8));
    at += 16;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qlmrdl
