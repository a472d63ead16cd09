#include "ui/gtk/gtk_ui.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "app/folder_choice.h"
#include "app/main_window.h"
#include "core/paths.h"
#include "core/text.h"
#include "ui/gtk/icon.h"
#include "ui/gtk/launch.h"
#include "ui/gtk/placement.h"

namespace qlmrdl::gtk {

namespace {

std::string Narrow(const std::u16string& text) {
  return WideToUtf8(text);
}

GList* IconList() {
  GList* icons = nullptr;
  for (const int size : kIconSizes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    DrawAppIcon(cr, size);
    cairo_destroy(cr);
    icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
    cairo_surface_destroy(surface);
  }
  return icons;
}

// The four controls, the timer and the worker, as the window's behaviour asks for them. All
// methods run on the GTK main thread.
class GtkMainWindow : public WindowView {
 public:
  explicit GtkMainWindow(Application& app) : app_(app), logic_(app, *this) {}

  int Run() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "QUELMORA Downloader");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // A dialog-type window gets no maximise button from the window manager.
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    GList* icons = IconList();
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);

    // The content of a 476 x 188 window once its caption and frame are taken off; every
    // control keeps its rectangle whatever its text.
    GtkWidget* content = NewPlacement(470, 160);
    gtk_container_add(GTK_CONTAINER(window_), content);

    // At most two wrapped lines, an ellipsis when there is more; the tooltip has it all.
    status_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(status_), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(GTK_LABEL(status_), 2);
    gtk_label_set_xalign(GTK_LABEL(status_), 0);
    gtk_label_set_yalign(GTK_LABEL(status_), 0);
    Place(content, status_, 12, 32, 436, 32);

    bar_ = gtk_progress_bar_new();
    Place(content, bar_, 12, 66, 436, 24);

    // A long path is shortened in its middle; the text is shown as it is, "&" included.
    const std::string destinationText = Narrow(logic_.DestinationText());
    GtkWidget* destination = gtk_label_new(destinationText.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(destination), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(destination), 0);
    gtk_widget_set_tooltip_text(destination, destinationText.c_str());
    Place(content, destination, 12, 12, 436, 18);

    button_ = gtk_button_new_with_label("Cancel");
    // The theme's buttons are 34 pixels tall at the least; less padding fits them into 30.
    GtkCssProvider* thinner = gtk_css_provider_new();
    gtk_css_provider_load_from_data(thinner, "button { padding-top: 2px; padding-bottom: 2px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(button_),
                                   GTK_STYLE_PROVIDER(thinner),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(thinner);
    Place(content, button_, 360, 104, 88, 30);

    g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkMainWindow*>(self)->logic_.OnButton();
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       static_cast<GtkMainWindow*>(self)->logic_.OnCloseRequest();
                       return gboolean{TRUE};
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkMainWindow*>(self)->logic_.OnDestroy();
                     }),
                     this);

    gtk_widget_show_all(window_);
    logic_.OnCreate();
    gtk_main();
    // A completion posted after the window went away is dropped with its source.
    while (g_idle_remove_by_data(this)) {
    }
    return exitCode_;
  }

  void SetStatusText(const std::u16string& text) override {
    const std::string narrow = Narrow(text);
    if (narrow == gtk_label_get_text(GTK_LABEL(status_)))
      return;  // the timer repeats the same text; leave a shown tooltip alone
    gtk_label_set_text(GTK_LABEL(status_), narrow.c_str());
    gtk_widget_set_tooltip_text(status_, narrow.c_str());
  }
  void SetProgress(uint32_t position) override {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), position / 1000.0);
  }
  void SetButtonText(const std::u16string& text) override {
    gtk_button_set_label(GTK_BUTTON(button_), Narrow(text).c_str());
  }
  void SetButtonEnabled(bool enabled) override { gtk_widget_set_sensitive(button_, enabled); }
  void StartTimer() override {
    timer_ = g_timeout_add(
        200,
        +[](gpointer self) {
          static_cast<GtkMainWindow*>(self)->logic_.OnTimer();
          return gboolean{G_SOURCE_CONTINUE};
        },
        this);
  }
  void StopTimer() override {
    if (timer_ != 0)
      g_source_remove(timer_);
    timer_ = 0;
  }
  void StartWorker() override {
    app_.worker = std::thread([this] {
      // Worker thread: the one completion is handed to the main loop.
      RunWorker(app_, [this] {
        g_idle_add(
            +[](gpointer self) {
              static_cast<GtkMainWindow*>(self)->logic_.OnCompletion();
              return gboolean{G_SOURCE_REMOVE};
            },
            this);
      });
    });
  }
  void JoinWorker() override {
    if (app_.worker.joinable())
      app_.worker.join();
  }
  void DestroyWindow() override { gtk_widget_destroy(window_); }
  void Quit(int exitCode) override {
    exitCode_ = exitCode;
    gtk_main_quit();
  }
  bool LaunchInstaller(const std::u16string& destinationDir) override {
    PosixLaunchServices services(window_);
    return qlmrdl::LaunchInstaller(services, destinationDir);
  }

 private:
  Application& app_;
  MainWindow logic_;
  GtkWidget* window_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* button_ = nullptr;
  guint timer_ = 0;
  int exitCode_ = 0;
};

// A modal box with the caption "QLMRDownloader", an icon from the theme and an OK button. GTK's
// own message dialog no longer shows an icon, so the box is put together here.
void ShowMessage(GtkWindow* owner, const char* iconName, const std::u16string& text) {
  GtkWidget* box = gtk_dialog_new_with_buttons("QLMRDownloader", owner,
                                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL), "_OK",
                                               GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  GtkWidget* icon = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(Narrow(text).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(box))), row);
  gtk_widget_show_all(row);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

GtkWindow* AsWindow(void* owner) {
  return owner != nullptr ? GTK_WINDOW(owner) : nullptr;
}

}  // namespace

bool EnsureGtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

PickOutcome PickFolderWithGtk(const std::u16string& initialFolder, std::u16string& chosen) {
  if (!EnsureGtk())
    return PickOutcome::PickFailed;
  // Select answers with a response of our own: GTK's accept response would make the chooser
  // create a typed folder that does not exist before it answers.
  constexpr gint kSelect = 1;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("Select the destination folder for the QUELMORA installer",
                                  nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", kSelect, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kSelect);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  std::string start = Narrow(initialFolder);
  if (!g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    start = Narrow(ModuleDirectory());
  gtk_file_chooser_set_current_folder(chooser, start.c_str());

  PickOutcome outcome = PickOutcome::PickCancelled;
  for (;;) {
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT)
      break;
    if (response != kSelect) {
      outcome = PickOutcome::PickFailed;
      break;
    }
    gchar* path = gtk_file_chooser_get_filename(chooser);  // null for places without a path
    if (path == nullptr) {
      outcome = PickOutcome::PickFailed;
      break;
    }
    // The path as the system names it: only an existing folder with a name that is text is
    // taken; anything else is refused here and the chooser stays for another pick.
    const auto refused = RefusedFolderMessage(path, g_file_test(path, G_FILE_TEST_IS_DIR));
    if (!refused) {
      chosen = Utf8ToWide(path);
      outcome = PickOutcome::Picked;
    }
    g_free(path);
    if (!refused)
      break;
    ShowWarning(dialog, *refused);
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending())
    gtk_main_iteration();
  return outcome;
}

int RunGtkMainWindow(Application& app) {
  GtkMainWindow window(app);
  return window.Run();
}

void ShowWarning(void* owner, const std::u16string& text) {
  ShowMessage(AsWindow(owner), "dialog-warning", text);
}

void ShowError(const std::u16string& text) {
  if (EnsureGtk())
    ShowMessage(nullptr, "dialog-error", text);
}

}  // namespace qlmrdl::gtk
