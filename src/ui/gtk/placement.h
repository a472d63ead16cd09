// A container that gives each child a fixed rectangle, as absolute coordinates do on Win32: what
// the children show never changes the container's size or where the controls stand.
#pragma once

#include <gtk/gtk.h>

namespace qlmrdl::gtk {

// A container that asks for exactly `width` x `height`, whatever its children would like.
GtkWidget* NewPlacement(int width, int height);

// Puts `child` at (x, y) in `placement`, allocated exactly `width` x `height`.
void Place(GtkWidget* placement, GtkWidget* child, int x, int y, int width, int height);

}  // namespace qlmrdl::gtk
