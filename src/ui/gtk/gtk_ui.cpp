#include "ui/gtk/gtk_ui.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "app/main_window.h"
#include "core/paths.h"
#include "core/text.h"
#include "ui/gtk/icon.h"
#include "ui/gtk/launch.h"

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

    // The content of a 476 x 188 window once its caption and frame are taken off.
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, 470, 160);
    gtk_container_add(GTK_CONTAINER(window_), fixed);

    status_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(status_), 0);
    gtk_label_set_yalign(GTK_LABEL(status_), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(status_), 1);  // wrap at the given width
    gtk_widget_set_size_request(status_, 436, 32);
    gtk_fixed_put(GTK_FIXED(fixed), status_, 12, 32);

    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, 436, 24);
    gtk_fixed_put(GTK_FIXED(fixed), bar_, 12, 66);

    // A long path is shortened in its middle; the text is shown as it is, "&" included.
    GtkWidget* destination = gtk_label_new(Narrow(logic_.DestinationText()).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(destination), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(destination), 0);
    gtk_widget_set_size_request(destination, 436, 18);
    gtk_fixed_put(GTK_FIXED(fixed), destination, 12, 12);

    button_ = gtk_button_new_with_label("Cancel");
    gtk_widget_set_size_request(button_, 88, 30);
    gtk_fixed_put(GTK_FIXED(fixed), button_, 360, 104);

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
    gtk_label_set_text(GTK_LABEL(status_), Narrow(text).c_str());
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

void ShowMessage(void* owner, GtkMessageType type, const std::u16string& text) {
  GtkWidget* box =
      gtk_message_dialog_new(owner != nullptr ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL, type,
                             GTK_BUTTONS_OK, "%s", Narrow(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), "QLMRDownloader");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace

bool EnsureGtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

PickOutcome PickFolderWithGtk(const std::u16string& initialFolder, std::u16string& chosen) {
  if (!EnsureGtk())
    return PickOutcome::PickFailed;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("Select the destination folder for the QUELMORA installer",
                                  nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, FALSE);
  std::string start = Narrow(initialFolder);
  if (!g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    start = Narrow(ModuleDirectory());
  gtk_file_chooser_set_current_folder(chooser, start.c_str());

  PickOutcome outcome = PickOutcome::PickCancelled;
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(chooser);  // null for places without a path
    if (path != nullptr) {
      chosen = Utf8ToWide(path);
      g_free(path);
      outcome = PickOutcome::Picked;
    } else {
      outcome = PickOutcome::PickFailed;
    }
  } else if (response != GTK_RESPONSE_CANCEL && response != GTK_RESPONSE_DELETE_EVENT) {
    outcome = PickOutcome::PickFailed;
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
  ShowMessage(owner, GTK_MESSAGE_WARNING, text);
}

void ShowError(const std::u16string& text) {
  if (EnsureGtk())
    ShowMessage(nullptr, GTK_MESSAGE_ERROR, text);
}

}  // namespace qlmrdl::gtk
