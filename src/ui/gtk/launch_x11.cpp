#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "ui/gtk/gtk_ui.h"
#include "ui/gtk/launch.h"

extern char** environ;

namespace qlmrdl::gtk {

namespace {

Display* X11Display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// One property of `window` as a list of 32-bit items (longs in Xlib's client form).
std::vector<unsigned long> Property(Display* d, Window window, const char* name, Atom type) {
  Atom actual;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr)
    XFree(data);
  return values;
}

bool HasTitle(Display* d, Window window) {
  Atom actual;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                     XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after, &data);
  const bool titled = data != nullptr && count > 0;
  if (data != nullptr)
    XFree(data);
  if (titled)
    return true;
  char* name = nullptr;
  const bool legacy = XFetchName(d, window, &name) != 0 && name != nullptr && name[0] != '\0';
  if (name != nullptr)
    XFree(name);
  return legacy;
}

// The opener's exit status (128 + the signal when a signal ended it), or 0 when it has not ended
// within `waitMs`: an opener that stays is taken to have started something, and is reaped on a
// thread of its own so that it leaves no zombie behind.
int WaitForOpener(pid_t child, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status))
        return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    }
    if (done < 0)
      return 0;  // not ours to wait for any more; nothing says it failed
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    g_usleep(50 * 1000);
  }
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return 0;
}

}  // namespace

bool PosixLaunchServices::Exists(const std::u16string& path) {
  struct stat info {};
  return stat(WideToUtf8(path).c_str(), &info) == 0;
}

bool PosixLaunchServices::Start(const std::u16string& target, const std::u16string& workingDir,
                                int64_t& pid, int& error) {
  const std::string program = WideToUtf8(target);
  const std::string directory = WideToUtf8(workingDir);
  struct stat info {};
  const bool runnable = stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        access(program.c_str(), X_OK) == 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  std::string opener = "xdg-open";
  if (runnable) {
    argv = {const_cast<char*>(program.c_str()), nullptr};
  } else {
    argv = {opener.data(), const_cast<char*>(program.c_str()), nullptr};
  }
  pid_t child = 0;
  const int result =
      runnable ? posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
               : posix_spawnp(&child, opener.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    error = result;
    return false;
  }
  if (runnable) {
    pid = child;  // the spawn has already reported a program that could not be run
    return true;
  }
  // Through the opener the process that shows a window is not ours to name, and only its exit
  // status tells whether anything could open the file.
  pid = 0;
  const int status = WaitForOpener(child, openerWaitMs_);
  if (status > 0) {
    error = status;
    return false;
  }
  return true;
}

bool PosixLaunchServices::CanFindWindows() {
  return X11Display() != nullptr;
}

bool PosixLaunchServices::ActivateWindowOf(int64_t pid) {
  Display* d = X11Display();
  if (d == nullptr)
    return false;
  const Window root = DefaultRootWindow(d);
  std::vector<unsigned long> windows = Property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (windows.empty()) {
    // Without a window manager, the root's children are the top-level windows.
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
      windows.assign(children, children + count);
      XFree(children);
    }
  }
  for (const unsigned long candidate : windows) {
    const Window w = candidate;
    const auto pids = Property(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pids.empty() || static_cast<int64_t>(pids[0]) != pid)
      continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable)
      continue;
    Window owner = 0;
    if (XGetTransientForHint(d, w, &owner) != 0 && owner != 0)
      continue;
    if (!HasTitle(d, w))
      continue;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request from a pager-like tool: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XMapRaised(d, w);
    XFlush(d);
    return true;
  }
  return false;
}

void PosixLaunchServices::Warn(const std::u16string& text) {
  ShowWarning(owner_, text);
}

uint64_t PosixLaunchServices::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void PosixLaunchServices::SleepMs(int milliseconds) {
  g_usleep(static_cast<gulong>(milliseconds) * 1000);
}

}  // namespace qlmrdl::gtk
