/*
 * Draws the application icon with cairo and packs the same drawing into the bytes of a Windows
 * icon file. DrawAppIcon is the single source of the picture; IconImage renders it on a temporary
 * surface for one size and converts the pixels, and WindowsIconFile puts a directory in front of
 * the collected images. Header fields go through Put16 and Put32, so their byte order does not
 * depend on the host.
 */
#include "ui/gtk/icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qlmrdl::gtk {

// A rounded tile with a downward arrow into a tray: "download, then install".
void DrawAppIcon(cairo_t* cr, int size) {
  // Every coordinate below is a fraction of the side, so one drawing scales to all sizes.
  const double s = size;
  const double r = s * 0.18;
  cairo_save(cr);
  cairo_new_path(cr);
  // Cairo's y axis points down, so these quarter arcs run clockwise from the top right corner;
  // cairo joins each to the next with a straight edge.
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.18, 0.36, 0.62);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.08, 0.17, 0.34);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  cairo_set_source_rgb(cr, 0.96, 0.78, 0.26);
  // The floor matters only for tiny icons: at 16 pixels 0.09 gives 1.44 and is raised to 1.5, at
  // 32 it gives 2.88.
  cairo_set_line_width(cr, std::max(1.5, s * 0.09));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, s * 0.5, s * 0.18);
  cairo_line_to(cr, s * 0.5, s * 0.6);
  cairo_move_to(cr, s * 0.32, s * 0.44);
  cairo_line_to(cr, s * 0.5, s * 0.62);
  cairo_line_to(cr, s * 0.68, s * 0.44);
  cairo_stroke(cr);
  cairo_move_to(cr, s * 0.22, s * 0.68);
  cairo_line_to(cr, s * 0.22, s * 0.8);
  cairo_line_to(cr, s * 0.78, s * 0.8);
  cairo_line_to(cr, s * 0.78, s * 0.68);
  cairo_stroke(cr);
  cairo_restore(cr);
}

namespace {

// Low byte first, as the icon format requires.
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// One icon image as Windows stores it: a BITMAPINFOHEADER whose height counts the colour rows
// and the mask rows, the BGRA rows bottom-up, then the 1-bit mask (set where transparent), its
// rows padded to 32 bits.
std::string IconImage(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  DrawAppIcon(cr, size);
  cairo_destroy(cr);
  // Drawing must be flushed before the pixel memory is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Bytes per mask row, rounded up to whole 32-bit words: 16 pixels need 2 bytes but take 4, 64
  // pixels take 8.
  const int maskStride = (size + 31) / 32 * 4;

  std::string image;
  Put32(image, 40);
  Put32(image, static_cast<uint32_t>(size));
  Put32(image, static_cast<uint32_t>(2 * size));
  Put16(image, 1);   // planes
  Put16(image, 32);  // bits per pixel
  Put32(image, 0);   // BI_RGB
  Put32(image, static_cast<uint32_t>(size * size * 4 + maskStride * size));
  for (int i = 0; i < 4; ++i)
    Put32(image, 0);
  std::vector<uint8_t> mask(static_cast<size_t>(maskStride) * size, 0);
  for (int row = size - 1; row >= 0; --row) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(data + row * stride);
    const int maskRow = size - 1 - row;
    for (int x = 0; x < size; ++x) {
      // Cairo keeps colours premultiplied by alpha; icons keep them straight.
      const uint32_t argb = pixels[x];
      const uint32_t a = argb >> 24;
      // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64) / 128 =
      // 128. Zero alpha is handled first to avoid dividing by zero.
      auto straight = [a](uint32_t c) {
        return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a);
      };
      image.push_back(static_cast<char>(straight(argb & 0xFF)));
      image.push_back(static_cast<char>(straight((argb >> 8) & 0xFF)));
      image.push_back(static_cast<char>(straight((argb >> 16) & 0xFF)));
      image.push_back(static_cast<char>(a));
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
      if (a == 0)
        mask[static_cast<size_t>(maskRow) * maskStride + x / 8] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  image.append(mask.begin(), mask.end());
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace

std::string WindowsIconFile() {
  constexpr size_t kCount = sizeof kIconSizes / sizeof kIconSizes[0];
  std::string file;
  Put16(file, 0);
  Put16(file, 1);  // an icon, not a cursor
  Put16(file, kCount);
  std::string images;
  // Offsets count from the start of the file, past the 6-byte header and one 16-byte entry per
  // size: with five sizes the first image starts at 86.
  uint32_t offset = 6 + 16 * kCount;
  for (const int size : kIconSizes) {
    const std::string image = IconImage(size);
    file.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    file.push_back(static_cast<char>(size >= 256 ? 0 : size));
    file.push_back(0);  // no palette
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, static_cast<uint32_t>(image.size()));
    Put32(file, offset);
    offset += static_cast<uint32_t>(image.size());
    images += image;
  }
  return file + images;
}

}  // namespace qlmrdl::gtk
