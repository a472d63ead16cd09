#include "ui/win32/main_window.h"

#include <commctrl.h>

#include <system_error>

#include "app/application.h"
#include "app/installer_launch.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "ui/win32/com_apartment.h"
#include "ui/win32/launch_win32.h"
#include "ui/win32/resource.h"
#include "ui/win32/taskbar_progress.h"

namespace qlmrdl::win32 {

namespace {

constexpr wchar_t kClassName[] = L"QLMRDownloaderWindow";
constexpr wchar_t kTitle[] = L"QUELMORA Downloader";
constexpr int kWidth = 476;
constexpr int kHeight = 188;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 200;
// Numbers from WM_APP upwards are free for a program's own messages, so this cannot clash with a
// system or control message.
constexpr UINT kCompletionMessage = WM_APP + 1;
constexpr int kButtonId = 1001;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Carries out the window behaviour's requests on the controls. Everything but the worker's
// one PostMessageW runs on the window's thread.
class Win32MainWindow final : public WindowView {
 public:
  explicit Win32MainWindow(Application& app) : app_(app), logic_(app, *this) {}

  int exitCode() const { return logic_.exitCode(); }

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
      auto* self = static_cast<Win32MainWindow*>(
          reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnCreate(hwnd);
      return 0;
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == TaskbarButtonCreatedMessage() && message != 0) {
      if (self != nullptr)
        self->taskbar_.Attach(MakeTaskbarButton(hwnd));
      return 0;
    }
    switch (message) {
      case WM_TIMER:
        if (self != nullptr)
          self->logic_.OnTimer();
        return 0;
      case kCompletionMessage:
        if (self != nullptr)
          self->logic_.OnCompletion();
        return 0;
      case WM_COMMAND:
        // Any notification of the button counts; only its id is looked at.
        if (LOWORD(wParam) != kButtonId)
          break;
        if (self != nullptr)
          self->logic_.OnButton();
        return 0;
      case WM_CLOSE:
        if (self != nullptr)
          self->logic_.OnCloseRequest();
        else
          ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        if (self != nullptr)
          self->logic_.OnDestroy();
        else
          PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  void SetStatusText(const std::u16string& text) override { SetWindowTextW(status_, Wide(text)); }
  void SetProgress(uint32_t position) override {
    SendMessageW(bar_, PBM_SETPOS, position, 0);
    taskbar_.Progress(position);
  }
  void SetButtonText(const std::u16string& text) override { SetWindowTextW(button_, Wide(text)); }
  void SetButtonEnabled(bool enabled) override { EnableWindow(button_, enabled ? TRUE : FALSE); }
  void StartTimer() override { SetTimer(window_, kTimerId, kTimerPeriodMs, nullptr); }
  void StopTimer() override { KillTimer(window_, kTimerId); }
  void StartWorker() override {
    const HWND window = window_;
    try {
      // Worker thread: runs the job, then posts its one completion message.
      app_.worker = std::thread([this, window] {
        RunWorker(app_, [window] { PostMessageW(window, kCompletionMessage, 0, 0); });
      });
    } catch (const std::system_error& e) {
      // No worker: the window shows why and offers Close, as after any failed job.
      app_.jobStatus.result = JobResult::Failed;
      app_.jobStatus.errorText = e.what();
      PostMessageW(window, kCompletionMessage, 0, 0);
    }
  }
  void JoinWorker() override {
    if (app_.worker.joinable())
      app_.worker.join();
  }
  void DestroyWindow() override { ::DestroyWindow(window_); }
  void Quit(int exitCode) override { PostQuitMessage(exitCode); }
  bool LaunchInstaller(const std::u16string& destinationDir) override {
    Win32LaunchServices services(window_);
    return qlmrdl::LaunchInstaller(services, destinationDir);
  }
  void ShowOutcome(JobResult result) override { taskbar_.Outcome(result); }

 private:
  // Makes a visible child of window_, which must be set before the first call. For a child window
  // the menu argument carries the control's id, and that id comes back in WM_COMMAND; 0 marks
  // controls whose notifications are ignored.
  HWND Control(const wchar_t* className, const std::u16string& text, DWORD style, int x, int y,
               int width, int height, int id) {
    return CreateWindowExW(0, className, Wide(text), WS_CHILD | WS_VISIBLE | style, x, y, width,
                           height, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE)),
                           nullptr);
  }

  void OnCreate(HWND window) {
    window_ = window;
    status_ = Control(L"STATIC", u"Preparing...", 0, 12, 32, 436, 32, 0);
    bar_ = Control(PROGRESS_CLASSW, u"", 0, 12, 66, 436, 24, 0);
    // A long path is shortened in its middle; "&" is shown as itself.
    const HWND destination = Control(L"STATIC", logic_.DestinationText(),
                                     SS_PATHELLIPSIS | SS_NOPREFIX, 12, 12, 436, 18, 0);
    // The right edge is 360 + 88 = 448, the same as that of the other controls, 12 + 436.
    button_ = Control(L"BUTTON", u"Cancel", 0, 360, 104, 88, 30, kButtonId);
    const WPARAM font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    for (const HWND control : {status_, button_, destination})
      SendMessageW(control, WM_SETFONT, font, TRUE);
    // A thousand steps: half of the bytes done puts the bar at 500.
    SendMessageW(bar_, PBM_SETRANGE32, 0, 1000);
    // Comes last because it starts the timer and the worker and sets texts on controls that must
    // exist by then.
    logic_.OnCreate();
  }

  Application& app_;
  MainWindow logic_;
  HWND window_ = nullptr;
  HWND status_ = nullptr;
  HWND bar_ = nullptr;
  HWND button_ = nullptr;
  TaskbarProgress taskbar_;
};

}  // namespace

int RunMainWindow(HINSTANCE instance, const DownloaderConfig& config) {
  // For the taskbar button; the window works without it.
  ComApartment apartment;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  Application app(config);
  Win32MainWindow window(app);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32MainWindow::Procedure;
  windowClass.hInstance = instance;
  // Size 0 by 0: the icon at the resource's own size.
  windowClass.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(QLMRDL_ICON_RESOURCE), IMAGE_ICON, 0, 0, 0));
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(QLMRDL_ICON_RESOURCE), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExW(&windowClass) == 0)
    ThrowError("boot failed(1)");

  const int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  const HWND hwnd =
      CreateWindowExW(0, kClassName, kTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE,
                      x, y, kWidth, kHeight, nullptr, nullptr, instance, &window);
  if (hwnd == nullptr)
    ThrowError("Boot failed(2)");
  UpdateWindow(hwnd);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return window.exitCode();
}

}  // namespace qlmrdl::win32
