#include "ui/gtk/icon.h"

#include <cmath>

namespace qlmrdl::gtk {

// A rounded tile with a downward arrow into a tray: "download, then install".
void DrawAppIcon(cairo_t* cr, int size) {
  const double s = size;
  const double r = s * 0.18;
  cairo_save(cr);
  cairo_new_path(cr);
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

}  // namespace qlmrdl::gtk
