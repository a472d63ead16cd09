// Hand-made tar streams, header field by header field, so that tests can write what real tools
// would not (hostile names, odd size fields, truncations).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qlmrdl::testing {

struct TarHeader {
  std::string name;
  char type = '0';
  std::string sizeField;  // raw 12 bytes; empty: octal of the data size
  std::string prefix;
};

class TarBuilder {
 public:
  TarBuilder& Header(const TarHeader& h, uint64_t size) {
    char block[512] = {};
    std::memcpy(block, h.name.data(), std::min<size_t>(h.name.size(), 100));
    std::memcpy(block + 100, "0000644", 8);
    std::string sizeField = h.sizeField;
    if (sizeField.empty()) {
      char octal[13];
      std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
      sizeField = octal;
    }
    std::memcpy(block + 124, sizeField.data(), std::min<size_t>(sizeField.size(), 12));
    std::memcpy(block + 148, "garbage!", 8);  // the checksum is never verified
    block[156] = h.type;
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 345, h.prefix.data(), std::min<size_t>(h.prefix.size(), 155));
    bytes.append(block, 512);
    return *this;
  }
  TarBuilder& Data(const std::string& data) {
    bytes += data;
    bytes.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }
  TarBuilder& File(const std::string& name, const std::string& data) {
    return Header({name, '0'}, data.size()).Data(data);
  }
  TarBuilder& Directory(const std::string& name) { return Header({name, '5'}, 0); }
  // A pax extended header holding one "path" record, then the entry itself.
  TarBuilder& Pax(const std::string& records) {
    return Header({"PaxHeader", 'x'}, records.size()).Data(records);
  }
  static std::string PathRecord(const std::string& path) {
    const std::string body = " path=" + path + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
      ++length;
    return std::to_string(length) + body;
  }
  TarBuilder& End() {
    bytes.append(1024, '\0');
    return *this;
  }

  std::string bytes;
};

}  // namespace qlmrdl::testing
