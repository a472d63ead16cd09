// The application icon, drawn rather than shipped as a picture.
#pragma once

#include <cairo.h>

namespace qlmrdl::gtk {

// Draws the icon into a square of `size` pixels at the origin.
void DrawAppIcon(cairo_t* cr, int size);

inline constexpr int kIconSizes[] = {16, 32, 64, 128, 256};

}  // namespace qlmrdl::gtk
