// The Windows program's icon file is the drawing both programs share, at every size.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ui/gtk/icon.h"

namespace qlmrdl {
namespace {

TEST(AppIcon, WindowsIconFileIsTheDrawing) {
  std::ifstream in(QLMRDL_WINDOWS_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(in) << QLMRDL_WINDOWS_ICON_FILE;
  const std::string committed{std::istreambuf_iterator<char>(in), {}};
  const std::string drawn = gtk::WindowsIconFile();
  // Five 32-bit images of 16 to 256 pixels: 40-byte header, colour rows, 1-bit mask rows.
  size_t expectedSize = 6;
  for (const int size : gtk::kIconSizes)
    expectedSize += 16 + 40 + size * size * 4 + (size + 31) / 32 * 4 * size;
  EXPECT_EQ(drawn.size(), expectedSize);
  EXPECT_TRUE(committed == drawn)
      << "the drawing changed: run qlmr-icon --ico src/ui/win32/qlmr-downloader.ico";
}

}  // namespace
}  // namespace qlmrdl
