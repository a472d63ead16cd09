// Block buffers keep their bytes when they grow, stay where they are within their capacity, and
// on x86-64 Linux a buffer of block size carries the large-page advice (qemu, which runs the
// 32-bit suites here, neither passes the advice on nor shows it).
#include "core/block_buffer.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__) && defined(__x86_64__)
#define QLMRDL_SEES_MAPPING_FLAGS 1
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace qlmrdl {
namespace {

TEST(BlockBufferTest, KeepsItsBytesAndReusesItsCapacity) {
  std::vector<uint8_t> buffer(1000);
  std::iota(buffer.begin(), buffer.end(), uint8_t{0});
  const std::vector<uint8_t> before = buffer;

  ResizeBlockBuffer(buffer, 4 << 20);
  ASSERT_EQ(buffer.size(), size_t{4} << 20);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin()));
  EXPECT_EQ(buffer[1000], 0);
  EXPECT_EQ(buffer.back(), 0);

  const uint8_t* where = buffer.data();
  ResizeBlockBuffer(buffer, 10);
  ResizeBlockBuffer(buffer, 3 << 20);
  EXPECT_EQ(buffer.data(), where);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 10, buffer.begin()));

  std::vector<uint8_t> empty;
  ResizeBlockBuffer(empty, 0);
  EXPECT_TRUE(empty.empty());
}

#ifdef QLMRDL_SEES_MAPPING_FLAGS
// The VmFlags line of the mapping that holds `address` in /proc/self/smaps.
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (line.find("VmFlags:") == 0) {
      if (inside)
        return line;
    } else if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    }
  }
  return "";
}

TEST(BlockBufferTest, ABlockSizedBufferIsAdvisedForHugePages) {
  std::vector<uint8_t> buffer;
  ResizeBlockBuffer(buffer, 64 << 20);
  const std::string flags = VmFlagsAt(buffer.data() + (32 << 20));
  ASSERT_FALSE(flags.empty());
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
#endif

}  // namespace
}  // namespace qlmrdl
