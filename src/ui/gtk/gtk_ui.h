// The window program's GTK side: main window, folder picker, message boxes, icon.
#pragma once

#include <string>

#include "app/application.h"
#include "app/entry.h"

namespace qlmrdl::gtk {

// Initialises GTK once; false when there is no display.
bool EnsureGtk();

// The folder chooser: existing folders only, opening in `initialFolder`.
PickOutcome PickFolderWithGtk(const std::u16string& initialFolder, std::u16string& chosen);

// Runs the main window until it is destroyed and returns its exit code.
int RunGtkMainWindow(Application& app);

// A modal warning box with the caption "QLMRDownloader"; `owner` may be null.
void ShowWarning(void* owner, const std::u16string& text);
// An error box for failures before or around the window.
void ShowError(const std::u16string& text);

}  // namespace qlmrdl::gtk
