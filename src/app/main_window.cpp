#include "app/main_window.h"

#include "app/status_text.h"

namespace qlmrdl {

std::u16string MainWindow::DestinationText() const {
  return u"Destination: " + app_.config.job.destinationDir;
}

void MainWindow::OnCreate() {
  view_.SetStatusText(u"Preparing...");
  view_.SetProgress(0);
  view_.SetButtonText(u"Cancel");
  view_.SetButtonEnabled(true);
  view_.StartTimer();
  view_.StartWorker();
}

void MainWindow::OnTimer() {
  if (finished_ || destroyed_)
    return;
  const JobPhase phase = app_.jobStatus.phase.load();
  const uint64_t done = app_.jobStatus.bytesDone.load();
  const uint64_t total = app_.jobStatus.bytesTotal.load();
  view_.SetProgress(ProgressPosition(done, total));
  if (auto text = PhaseText(phase, done, total))
    view_.SetStatusText(*text);
}

void MainWindow::OnCompletion() {
  // A completion that arrives after the window is gone is dropped.
  if (destroyed_)
    return;
  view_.StopTimer();
  finished_ = true;
  const JobStatus& status = app_.jobStatus;
  view_.SetStatusText(OutcomeText(status));
  if (status.result == JobResult::Succeeded)
    view_.SetProgress(1000);
  view_.ShowOutcome(status.result);
  if (status.result == JobResult::Succeeded) {
    exitCode_ = 0;
    if (!app_.config.skipInstallerLaunch && view_.LaunchInstaller(app_.config.job.destinationDir)) {
      view_.DestroyWindow();
      return;
    }
  } else {
    exitCode_ = 1;
  }
  view_.SetButtonText(u"Close");
  view_.SetButtonEnabled(true);
}

void MainWindow::RequestCancel() {
  app_.jobStatus.cancelRequested.exchange(true);
  app_.client.abortRequested = true;
}

void MainWindow::OnButton() {
  if (finished_) {
    view_.DestroyWindow();
    return;
  }
  RequestCancel();
  view_.SetButtonEnabled(false);
  view_.SetStatusText(u"Cancelling...");
}

void MainWindow::OnCloseRequest() {
  if (!finished_)
    RequestCancel();
  view_.DestroyWindow();
}

void MainWindow::OnDestroy() {
  destroyed_ = true;
  view_.StopTimer();
  view_.JoinWorker();
  view_.Quit(exitCode_);
}

}  // namespace qlmrdl
