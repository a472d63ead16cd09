// The application icon, drawn rather than shipped as a picture. The Windows program's icon file
// is made from the same drawing (qlmr-icon --ico), so there is one icon for both.
#pragma once

#include <cairo.h>

#include <string>

namespace qlmrdl::gtk {

// Draws the icon into a square of `size` pixels at the origin.
void DrawAppIcon(cairo_t* cr, int size);

inline constexpr int kIconSizes[] = {16, 32, 64, 128, 256};

// The bytes of a Windows .ico file holding the drawing at every size of kIconSizes, each a
// 32-bit image with straight (not premultiplied) alpha and its transparency mask.
std::string WindowsIconFile();

}  // namespace qlmrdl::gtk
