// The Win32 main window: the four controls, the 200 ms timer, the worker thread and the message
// loop, over the toolkit-free behaviour in app/main_window.h.
#pragma once

#include <windows.h>

#include "app/application.h"
#include "app/config.h"

namespace qlmrdl::win32 {

// Runs the main window to its end and returns its exit code. Throws "code 301" (the HTTP
// client), "code 113" (a built-in key), "boot failed(1)" (the window class) or "Boot failed(2)"
// (the window).
int RunMainWindow(HINSTANCE instance, const DownloaderConfig& config);

}  // namespace qlmrdl::win32
