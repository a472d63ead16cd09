#include "extract/tar_extractor.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace qlmrdl {

namespace {

// Bytes of a fixed-width header field up to its first NUL.
std::string Field(const uint8_t* header, size_t offset, size_t width) {
  const auto* begin = reinterpret_cast<const char*>(header + offset);
  return std::string(begin, strnlen(begin, width));
}

uint64_t PaddingOf(uint64_t size) {
  return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize;
}

}  // namespace

uint64_t ParseTarSize(const uint8_t* field) {
  uint64_t value = 0;
  for (size_t i = 0; i < 12; ++i) {
    const uint8_t c = field[i];
    if (i == 0 && (c == 0 || c == ' '))
      continue;
    if (c < '0' || c > '7')
      break;
    value = value * 8 + (c - '0');
  }
  return value;
}

void ApplyPaxRecords(std::string_view data, std::string& pendingPath) {
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t space = data.find(' ', offset);
    if (space == std::string_view::npos)
      return;
    size_t p = offset;
    while (p < space && (data[p] == ' ' || data[p] == '\t' || data[p] == '\n' || data[p] == '\r' ||
                         data[p] == '\v' || data[p] == '\f')) {
      ++p;
    }
    if (p < space && data[p] == '+')
      ++p;
    uint64_t length = 0;
    bool digits = false;
    for (; p < space && data[p] >= '0' && data[p] <= '9'; ++p) {
      digits = true;
      length = length * 10 + static_cast<uint64_t>(data[p] - '0');
      if (length > data.size())
        break;
    }
    if (!digits || length == 0 || length > data.size() - offset)
      return;
    // A length that does not even cover its own digits and blank leaves no record text.
    if (offset + length <= space + 1)
      return;
    std::string_view record = data.substr(space + 1, offset + length - space - 1);
    if (!record.empty() && record.back() == '\n')
      record.remove_suffix(1);
    const size_t equals = record.find('=');
    if (equals != std::string_view::npos && record.substr(0, equals) == "path") {
      pendingPath.assign(record.substr(equals + 1));
    }
    offset += length;
  }
}

TarExtractor::TarExtractor(ByteSource source, std::u16string_view destination, JobStatus& jobStatus)
    : source_(std::move(source)), jobStatus_(jobStatus), dataBuffer_(kTarDataBufferSize, 0) {
  std::u16string root(destination);
  if (root.empty())
    ThrowError("code 701");
  while (!root.empty() && root.back() == u'/')
    root.pop_back();
  if (root.empty())
    ThrowError("code 701");
  // The containment test compares lexical full paths, so the root must be one too.
  destinationRoot_ = FullPath(root);
  while (destinationRoot_.size() > 1 && destinationRoot_.back() == u'/')
    destinationRoot_.pop_back();
  CreateDirectories(destinationRoot_);
  root_.Open(WideToUtf8(destinationRoot_));
}

void TarExtractor::Run() {
  uint8_t header[kTarBlockSize];
  std::string pendingPath;
  for (;;) {
    if (jobStatus_.cancelRequested.load())
      ThrowCancelled();
    const uint64_t got = ReadExactly(source_, header, kTarBlockSize);
    if (got == 0)
      return;
    if (got < kTarBlockSize)
      ThrowError("code 702");
    if (std::all_of(header, header + kTarBlockSize, [](uint8_t b) { return b == 0; }))
      return;

    const uint8_t type = header[156];
    const uint64_t size = ParseTarSize(header + 124);
    if (type == 'x') {
      ReadExtendedHeader(size, pendingPath);
      continue;
    }
    std::string name;
    if (!pendingPath.empty()) {
      name.swap(pendingPath);
    } else if (const std::string prefix = Field(header, 345, 155); !prefix.empty()) {
      name = prefix + "/" + Field(header, 0, 100);
    } else {
      name = Field(header, 0, 100);
    }
    if (type == '5') {
      CreateDirectories(EntryPath(name));
    } else if (type == '0' || type == 0) {
      WriteFileEntry(name, size);
    } else {
      ThrowError("code 703");
    }
  }
}

void TarExtractor::ReadExtendedHeader(uint64_t size, std::string& pendingPath) {
  if (size > kMaxExtendedHeaderSize)
    ThrowError("code 703");
  std::string data(static_cast<size_t>(size), '\0');
  if (ReadExactly(source_, reinterpret_cast<uint8_t*>(data.data()), size) < size) {
    ThrowError("code 704");
  }
  SkipPadding(size);
  ApplyPaxRecords(data, pendingPath);
}

void TarExtractor::SkipPadding(uint64_t size) {
  uint8_t scratch[kTarBlockSize];
  const uint64_t padding = PaddingOf(size);
  if (ReadExactly(source_, scratch, padding) < padding)
    ThrowError("code 704");
}

}  // namespace qlmrdl
