// qlmr-icon OUTPUT_DIR: writes the application icon as OUTPUT_DIR/<N>x<N>/apps/qlmr-downloader.png
// for every size the program uses, laid out like an icon theme.
// qlmr-icon --ico FILE: writes the Windows program's icon file (src/ui/win32/qlmr-downloader.ico
// is made this way; a test checks that it still matches the drawing).
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/gtk/icon.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ico") {
    const std::string bytes = qlmrdl::gtk::WindowsIconFile();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "qlmr-icon: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: qlmr-icon OUTPUT_DIR | qlmr-icon --ico FILE\n");
    return 2;
  }
  for (const int size : qlmrdl::gtk::kIconSizes) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / name / "apps";
    std::filesystem::create_directories(folder);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    qlmrdl::gtk::DrawAppIcon(cr, size);
    cairo_destroy(cr);
    const std::string file = (folder / "qlmr-downloader.png").string();
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
      std::fprintf(stderr, "qlmr-icon: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
