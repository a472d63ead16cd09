#include "ui/gtk/placement.h"

// GtkFixed keeps the children and draws them; this subclass only changes the sizes: the
// container asks for its own size request alone, and each child gets its size request, not the
// larger size its text would like (which is what made a long path widen the window).
struct QlmrPlacement {
  GtkFixed parent;
};
struct QlmrPlacementClass {
  GtkFixedClass parentClass;
};

G_DEFINE_TYPE(QlmrPlacement, qlmr_placement, GTK_TYPE_FIXED)

namespace {

void AskForNothing(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;  // the widget's size request makes up the rest
  *natural = 0;
}

void AllocateChild(GtkWidget* child, gpointer data) {
  const auto* area = static_cast<const GtkAllocation*>(data);
  GtkWidget* self = gtk_widget_get_parent(child);
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_container_child_get(GTK_CONTAINER(self), child, "x", &x, "y", &y, nullptr);
  gtk_widget_get_size_request(child, &width, &height);
  // GTK expects a size query before every allocation; its answer is not used.
  GtkRequisition ignored;
  gtk_widget_get_preferred_size(child, &ignored, nullptr);
  GtkAllocation box = {area->x + x, area->y + y, width, height};
  gtk_widget_size_allocate(child, &box);
}

void AllocateChildren(GtkWidget* self, GtkAllocation* area) {
  gtk_widget_set_allocation(self, area);
  gtk_container_forall(GTK_CONTAINER(self), AllocateChild, area);
}

}  // namespace

static void qlmr_placement_class_init(QlmrPlacementClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = AskForNothing;
  widget->get_preferred_height = AskForNothing;
  widget->size_allocate = AllocateChildren;
}

static void qlmr_placement_init(QlmrPlacement*) {}

namespace qlmrdl::gtk {

GtkWidget* NewPlacement(int width, int height) {
  GtkWidget* placement = GTK_WIDGET(g_object_new(qlmr_placement_get_type(), nullptr));
  gtk_widget_set_size_request(placement, width, height);
  return placement;
}

void Place(GtkWidget* placement, GtkWidget* child, int x, int y, int width, int height) {
  gtk_widget_set_size_request(child, width, height);
  gtk_fixed_put(GTK_FIXED(placement), child, x, y);
}

}  // namespace qlmrdl::gtk
