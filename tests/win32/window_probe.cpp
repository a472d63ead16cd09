// Looks at the window program from outside, the way Windows lets one process see another's
// windows, for the window test under Wine:
//   window_probe DESKTOP run PROGRAM       runs PROGRAM on DESKTOP, exits with its exit code
//   window_probe DESKTOP wait-window TITLE SECONDS   prints "x y" of the window's centre
//   window_probe DESKTOP wait-status TEXT SECONDS    until the status line reads TEXT (a TEXT
//                                                    ending in "*" is a beginning)
//   window_probe DESKTOP child TITLE CLASS [TEXT]    prints "x y" of the centre of that window's
//                                                    first visible control of CLASS (and TEXT)
//   window_probe DESKTOP texts TITLE       prints the texts of that window's static controls
//   window_probe DESKTOP status            prints the status line, button and bar
//   window_probe DESKTOP geometry          checks the window's class, frame and controls
//   window_probe DESKTOP button            prints "x y" of the action button's centre
//   window_probe DESKTOP foreground        prints the foreground window's title
// Coordinates are the desktop's, which are the Wine desktop window's own.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Raised by Check and CheckText and turned into the exit code by Geometry. It is not reset, as one
// process runs one command.
int failures = 0;

// The caller decides ok; got and expected are only printed. A failed check does not stop the run,
// so one run lists every deviation.
void Check(bool ok, const char* what, long got, long expected) {
  std::printf("%s %s: %ld (expected %ld)\n", ok ? "ok  " : "FAIL", what, got, expected);
  if (!ok)
    ++failures;
}

void CheckText(const std::wstring& got, const std::wstring& expected, const char* what) {
  const bool ok = got == expected;
  std::printf("%s %s: \"%ls\"\n", ok ? "ok  " : "FAIL", what, got.c_str());
  if (!ok) {
    std::printf("     expected \"%ls\"\n", expected.c_str());
    ++failures;
  }
}

// Text beyond 1023 characters is cut. A null window leaves the buffer empty, which lets callers
// pass on the result of StatusLine unchecked.
std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = L"";
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[256] = L"";
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// Found by class, so a changed title does not hide it. The result is null while the program has no
// window, and the search covers only the desktop that wmain has set for this thread.
HWND MainWindow() {
  return FindWindowW(L"QLMRDownloaderWindow", nullptr);
}

HWND ActionButton(HWND main) {
  return GetDlgItem(main, 1001);
}

// The controls in creation order.
std::vector<HWND> Controls(HWND main) {
  std::vector<HWND> controls;
  // Visits direct children only. StatusLine, PrintStatus and Geometry pick controls by their place
  // in this list, so a control added in front of the others shifts them all.
  for (HWND child = GetWindow(main, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    controls.push_back(child);
  return controls;
}

// Both static controls have id 0, so the status line can be told apart only by being first. Null
// when the window has no controls yet.
HWND StatusLine(HWND main) {
  const std::vector<HWND> controls = Controls(main);
  return controls.empty() ? nullptr : controls.front();
}

// Compares the window with fixed numbers, in pixels. Only a missing window ends it early;
// otherwise it goes through all checks and returns 1 if any failed.
int Geometry() {
  const HWND main = MainWindow();
  if (main == nullptr) {
    std::printf("FAIL no window of class QLMRDownloaderWindow\n");
    return 1;
  }
  CheckText(TextOf(main), L"QUELMORA Downloader", "title");
  RECT outer;
  GetWindowRect(main, &outer);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  Check(outer.right - outer.left == 476, "outer width", outer.right - outer.left, 476);
  Check(outer.bottom - outer.top == 188, "outer height", outer.bottom - outer.top, 188);
  // Centred on the whole screen, not on the work area: at 1024 x 768 the window has to start at
  // 274, 290.
  Check(outer.left == (screenWidth - 476) / 2, "left (centred)", outer.left,
        (screenWidth - 476) / 2);
  Check(outer.top == (screenHeight - 188) / 2, "top (centred)", outer.top,
        (screenHeight - 188) / 2);

  const LONG style = GetWindowLongW(main, GWL_STYLE);
  const LONG wanted = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
  // Masked with the wanted bits, so other style bits the window carries do not matter.
  Check((style & wanted) == wanted, "caption, system menu, minimise box, visible", style & wanted,
        wanted);
  Check((style & (WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0, "no maximise box, no sizing border",
        style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  // The system itself adds WS_EX_WINDOWEDGE to every window with a caption.
  const LONG exStyle = GetWindowLongW(main, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE;
  Check(exStyle == 0, "extended style besides the window edge", exStyle, 0);

  // The client area is what the frame of this style leaves of 476 x 188.
  RECT frame{0, 0, 0, 0};
  // Growing an empty rectangle by the frame leaves just the borders and the caption. If it became
  // -3, -22, 3, 3, the client area would be 476 - 6 = 470 by 188 - 25 = 163. The full extended
  // style goes in here, window edge included, because it can change the frame.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                     static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)));
  RECT client;
  GetClientRect(main, &client);
  const long clientWidth = 476 - (frame.right - frame.left);
  const long clientHeight = 188 - (frame.bottom - frame.top);
  Check(client.right == clientWidth, "client width", client.right, clientWidth);
  Check(client.bottom == clientHeight, "client height", client.bottom, clientHeight);

  // One row per control in creation order, which is not the order on screen: status line, bar,
  // destination, button, with the destination topmost at y 12. Positions are relative to the
  // client area. The right edges line up at 12 + 436 = 360 + 88 = 448.
  struct Expected {
    const wchar_t* className;
    LONG extraStyle;
    int x, y, width, height, id;
  } expected[] = {
      {L"Static", 0, 12, 32, 436, 32, 0},
      {L"msctls_progress32", 0, 12, 66, 436, 24, 0},
      {L"Static", SS_PATHELLIPSIS | SS_NOPREFIX, 12, 12, 436, 18, 0},
      {L"Button", BS_PUSHBUTTON, 360, 104, 88, 30, 1001},
  };
  // The controls' font is not checked here: under Wine, WM_GETFONT sent from another process
  // answers 0 whatever the font (the screenshots show it).
  const std::vector<HWND> controls = Controls(main);
  Check(controls.size() == 4, "controls", static_cast<long>(controls.size()), 4);
  // Bounded by both counts: a wrong number of controls has already failed above, and those that
  // exist are still compared.
  for (size_t i = 0; i < controls.size() && i < 4; ++i) {
    const Expected& e = expected[i];
    const HWND control = controls[i];
    const std::string name = "control " + std::to_string(i + 1);
    CheckText(ClassOf(control), e.className, (name + " class").c_str());
    RECT box;
    GetWindowRect(control, &box);
    // GetWindowRect answers in screen coordinates, while the table is relative to the client area.
    // The RECT is converted as two points, its top left and bottom right corners.
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&box), 2);
    Check(box.left == e.x, (name + " x").c_str(), box.left, e.x);
    Check(box.top == e.y, (name + " y").c_str(), box.top, e.y);
    Check(box.right - box.left == e.width, (name + " width").c_str(), box.right - box.left,
          e.width);
    Check(box.bottom - box.top == e.height, (name + " height").c_str(), box.bottom - box.top,
          e.height);
    Check(box.right <= client.right && box.bottom <= client.bottom,
          (name + " inside the client area").c_str(), 1, 1);
    Check(GetDlgCtrlID(control) == e.id, (name + " id").c_str(), GetDlgCtrlID(control), e.id);
    const LONG controlStyle = GetWindowLongW(control, GWL_STYLE);
    // The low 16 bits of a style belong to the control's class (SS_, BS_), the high ones are the
    // general WS_ bits. The status line's 0 therefore means a plain left-aligned text.
    Check((controlStyle & 0xFFFF) == e.extraStyle, (name + " control style").c_str(),
          controlStyle & 0xFFFF, e.extraStyle);
    Check((controlStyle & (WS_CHILD | WS_VISIBLE)) == (WS_CHILD | WS_VISIBLE),
          (name + " visible child").c_str(), controlStyle & (WS_CHILD | WS_VISIBLE),
          WS_CHILD | WS_VISIBLE);
    Check(GetWindowLongW(control, GWL_EXSTYLE) == 0, (name + " extended style").c_str(),
          GetWindowLongW(control, GWL_EXSTYLE), 0);
  }
  if (controls.size() >= 2) {
    const HWND bar = controls[1];
    // TRUE asks for the low limit and FALSE for the high one, both as return values. The last
    // argument stays 0 because a pointer to a PBRANGE here would mean nothing in the other
    // process.
    const long low = static_cast<long>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
    const long high = static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    Check(low == 0, "bar range low", low, 0);
    Check(high == 1000, "bar range high", high, 1000);
  }
  return failures == 0 ? 0 : 1;
}

// Prints one name=value line per field. Without a bar the position is -1, which the bar's range of
// 0 to 1000 cannot produce, and without a third control the destination is empty.
void PrintStatus(HWND main) {
  const HWND button = ActionButton(main);
  const std::vector<HWND> controls = Controls(main);
  const long position =
      controls.size() >= 2 ? static_cast<long>(SendMessageW(controls[1], PBM_GETPOS, 0, 0)) : -1;
  const std::wstring destination = controls.size() >= 3 ? TextOf(controls[2]) : L"";
  std::printf("status=%ls\nbutton=%ls\nenabled=%d\nbar=%ld\ndestination=%ls\n",
              TextOf(StatusLine(main)).c_str(), TextOf(button).c_str(),
              IsWindowEnabled(button) ? 1 : 0, position, destination.c_str());
}

void PrintCentre(HWND window) {
  RECT box;
  GetWindowRect(window, &box);
  // Screen coordinates: a box from 100, 200 to 188, 230 prints "144 215".
  std::printf("%ld %ld\n", (box.left + box.right) / 2, (box.top + box.bottom) / 2);
}

// Looks ten times a second, so 3 seconds mean 30 looks; with 0 seconds it fails without looking. A
// window can exist before it is shown, so it has to be visible too.
int WaitWindow(const wchar_t* title, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    const HWND window = FindWindowW(nullptr, title);
    if (window != nullptr && IsWindowVisible(window)) {
      PrintCentre(window);
      return 0;
    }
    Sleep(100);
  }
  std::printf("no window \"%ls\" within %d s\n", title, seconds);
  return 1;
}

// The star counts only at the end: "Done*" accepts "Done" and "Done, 5 files", and a lone "*"
// accepts any text. An empty pattern accepts only an empty text.
bool Matches(const std::wstring& text, const std::wstring& pattern) {
  if (!pattern.empty() && pattern.back() == L'*')
    return text.starts_with(pattern.substr(0, pattern.size() - 1));
  return text == pattern;
}

int WaitStatus(const wchar_t* text, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    // Looked up anew each time, since the window may not exist yet or may have closed since the
    // last look.
    const HWND main = MainWindow();
    if (main != nullptr && Matches(TextOf(StatusLine(main)), text)) {
      // Reads the window again, so what is printed may already be newer than the text that
      // matched.
      PrintStatus(main);
      return 0;
    }
    Sleep(100);
  }
  const HWND main = MainWindow();
  std::printf("the status line did not read \"%ls\" within %d s\n", text, seconds);
  if (main != nullptr)
    PrintStatus(main);
  return 1;
}

// Carries the question into FindChild and the answer back through its LPARAM. It can live on
// Child's stack because EnumChildWindows returns only after the last callback.
struct ChildSearch {
  const wchar_t* className;
  const wchar_t* text;  // null: any
  HWND found;
};

BOOL CALLBACK FindChild(HWND child, LPARAM state) {
  auto* search = reinterpret_cast<ChildSearch*>(state);
  // Class names are compared without regard to case, as Windows treats them; the text has to match
  // exactly. Returning TRUE goes on to the next control.
  if (_wcsicmp(ClassOf(child).c_str(), search->className) != 0 || !IsWindowVisible(child) ||
      (search->text != nullptr && TextOf(child) != search->text))
    return TRUE;
  search->found = child;
  // FALSE ends the enumeration, so the first match is kept.
  return FALSE;
}

int Child(const wchar_t* title, const wchar_t* className, const wchar_t* text) {
  const HWND window = FindWindowW(nullptr, title);
  ChildSearch search{className, text, nullptr};
  // Unlike Controls, this also reaches children of children. A missing window skips the search and
  // is reported like a missing control.
  if (window != nullptr)
    EnumChildWindows(window, &FindChild, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::printf("no %ls control in \"%ls\"\n", className, title);
    return 1;
  }
  PrintCentre(search.found);
  return 0;
}

// Does not ask for visibility, so texts of hidden static controls are printed too.
BOOL CALLBACK PrintStaticText(HWND child, LPARAM) {
  const std::wstring text = TextOf(child);
  if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !text.empty())
    std::printf("%ls\n", text.c_str());
  return TRUE;
}

int Texts(const wchar_t* title) {
  const HWND window = FindWindowW(nullptr, title);
  if (window == nullptr) {
    std::printf("no window \"%ls\"\n", title);
    return 1;
  }
  EnumChildWindows(window, &PrintStaticText, 0);
  return 0;
}

int Run(const wchar_t* desktop, const wchar_t* program) {
  // Quoted so that a path with spaces reaches the program as a single first argument.
  // CreateProcessW may write to the command line, so it needs a buffer of its own.
  std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
  std::wstring desktopName = desktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Puts the new program on the named desktop; this process stays on its own.
  startup.lpDesktop = desktopName.data();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("cannot start %ls (win32=%lu)\n", program, GetLastError());
    return 255;
  }
  // Waits without a limit, so the caller has to bound the time. An exit code of 255 can also mean
  // that the program did not start.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 255;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::printf("usage: window_probe DESKTOP COMMAND ...\n");
    return 2;
  }
  const std::wstring command = argv[2];
  // Handled before the desktop is opened, since starting a program needs only the desktop's name.
  if (command == L"run" && argc == 4)
    return Run(argv[1], argv[3]);
  // Window lookups see the windows of the calling thread's desktop only.
  const HDESK desktop = OpenDesktopW(argv[1], 0, FALSE, GENERIC_ALL);
  // Has to come before anything that gives this thread a window or hook, as SetThreadDesktop fails
  // from then on.
  if (desktop == nullptr || !SetThreadDesktop(desktop)) {
    std::printf("cannot use desktop %ls (win32=%lu)\n", argv[1], GetLastError());
    return 2;
  }
  if (command == L"wait-window" && argc == 5)
    return WaitWindow(argv[3], _wtoi(argv[4]));
  if (command == L"wait-status" && argc == 5)
    return WaitStatus(argv[3], _wtoi(argv[4]));
  if (command == L"child" && (argc == 5 || argc == 6))
    return Child(argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  if (command == L"texts" && argc == 4)
    return Texts(argv[3]);
  // Geometry reports a missing window itself, with 1. The status and button commands fall through
  // to the last message instead and exit with 2.
  if (command == L"geometry")
    return Geometry();
  const HWND main = MainWindow();
  if (command == L"status" && main != nullptr) {
    PrintStatus(main);
    return 0;
  }
  if (command == L"button" && main != nullptr) {
    PrintCentre(ActionButton(main));
    return 0;
  }
  if (command == L"foreground") {
    // Needs no main window; with no foreground window it prints an empty line.
    std::printf("%ls\n", TextOf(GetForegroundWindow()).c_str());
    return 0;
  }
  std::printf("window_probe: no window, or unknown command\n");
  return 2;
}
