// The main window's behaviour, apart from any toolkit: which text is shown when, the bar, the
// button, cancellation, the outcome and the exit code. A toolkit layer forwards its events
// here and carries out the requests on WindowView. Everything runs on the window's thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/application.h"

namespace qlmrdl {

class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void SetStatusText(const std::u16string& text) = 0;
  virtual void SetProgress(uint32_t position) = 0;  // 0..1000
  virtual void SetButtonText(const std::u16string& text) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  virtual void StartTimer() = 0;  // a tick every 200 ms
  virtual void StopTimer() = 0;
  virtual void StartWorker() = 0;
  virtual void JoinWorker() = 0;  // waits without a time limit
  virtual void DestroyWindow() = 0;
  virtual void Quit(int exitCode) = 0;
  // Hands over to the extracted setup program; true when it was started.
  virtual bool LaunchInstaller(const std::u16string& destinationDir) = 0;
  // The job has ended so; for a view that shows it beyond the text (a taskbar button).
  virtual void ShowOutcome(JobResult) {}
};

class MainWindow {
 public:
  MainWindow(Application& app, WindowView& view) : app_(app), view_(view) {}

  std::u16string DestinationText() const;

  void OnCreate();
  void OnTimer();
  void OnCompletion();
  void OnButton();
  void OnCloseRequest();
  void OnDestroy();

  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }

 private:
  void RequestCancel();

  Application& app_;
  WindowView& view_;
  bool finished_ = false;
  bool destroyed_ = false;
  int exitCode_ = 0;
};

}  // namespace qlmrdl
