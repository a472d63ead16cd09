#include "app/main_window.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"

namespace qlmrdl {
namespace {

// Records what the window logic asks of the toolkit.
class FakeView : public WindowView {
 public:
  void SetStatusText(const std::u16string& text) override { status = WideToUtf8(text); }
  void SetProgress(uint32_t position) override { bar = position; }
  void SetButtonText(const std::u16string& text) override { button = WideToUtf8(text); }
  void SetButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
  void StartTimer() override { timerRunning = true; }
  void StopTimer() override { timerRunning = false; }
  void StartWorker() override { workerStarted = true; }
  void JoinWorker() override { joined = true; }
  void DestroyWindow() override { destroyRequested = true; }
  void Quit(int code) override { exitCode = code; }
  bool LaunchInstaller(const std::u16string& dest) override {
    launchedFor = WideToUtf8(dest);
    return launchSucceeds;
  }
  void ShowOutcome(JobResult result) override { outcome = result; }

  std::string status, button, launchedFor;
  uint32_t bar = 12345;
  bool buttonEnabled = false, timerRunning = false, workerStarted = false, joined = false;
  bool destroyRequested = false, launchSucceeds = false;
  int exitCode = -99;
  JobResult outcome = JobResult::Pending;
};

class MainWindowTest : public ::testing::Test {
 protected:
  DownloaderConfig config{{u"https://h/installer/eu/manifest_eu.json", u"/games/QLMRFullSetup_EU"},
                          true};
  Application app{config};
  FakeView view;
  MainWindow window{app, view};

  // Plays the worker's part: the result is filled in first and completion signalled after, because
  // OnCompletion reads the status.
  void Finish(JobResult result, std::string text = "", uint64_t required = 0) {
    app.jobStatus.result = result;
    app.jobStatus.errorText = std::move(text);
    app.jobStatus.requiredBytes = required;
    window.OnCompletion();
  }
};

// OnCreate sets the texts and the bar before there is any progress, and asks for both the timer
// and the worker.
TEST_F(MainWindowTest, CreationStartsTimerAndWorker) {
  window.OnCreate();
  EXPECT_EQ(view.status, "Preparing...");
  EXPECT_EQ(view.bar, 0u);
  EXPECT_EQ(view.button, "Cancel");
  EXPECT_TRUE(view.buttonEnabled && view.timerRunning && view.workerStarted);
  EXPECT_EQ(WideToUtf8(window.DestinationText()), "Destination: /games/QLMRFullSetup_EU");
  window.OnTimer();  // still Starting: the text stays
  EXPECT_EQ(view.status, "Preparing...");
}

// The bar is done * 1000 / total, rounded down and held at 1000. 1572864 of 1073741824 bytes gives
// 1.46, so 1, and the text shows 1.5 MB as "1 MB". A total of 0 gives 0 rather than a division by
// zero, and 3000 of 2000 stays at 1000.
TEST_F(MainWindowTest, TimerShowsPhasesAndBar) {
  window.OnCreate();
  struct Case {
    JobPhase phase;
    uint64_t done, total;
    const char* text;
    uint32_t bar;
  } cases[] = {
      {JobPhase::Connecting, 0, 0, "Connecting to download server...", 0},
      {JobPhase::Transferring, 0, 0, "Downloading and extracting: 0 MB/ 0 MB", 0},
      {JobPhase::Transferring, 1572864, 1073741824, "Downloading and extracting: 1 MB/ 1,024 MB",
       1},
      {JobPhase::Transferring, 3000, 2000, "Downloading and extracting: 0 MB/ 0 MB", 1000},
      {JobPhase::Finished, 2000, 2000, "Downloading and extracting: 0 MB/ 0 MB", 1000},
  };
  for (const auto& c : cases) {
    app.jobStatus.phase = c.phase;
    app.jobStatus.bytesDone = c.done;
    app.jobStatus.bytesTotal = c.total;
    window.OnTimer();
    EXPECT_EQ(view.status, c.text);
    EXPECT_EQ(view.bar, c.bar);
  }
}

// Cancel is a request: the job goes on until the worker notices, so the button is disabled and the
// window stays open. Completion then turns the same button into Close.
TEST_F(MainWindowTest, CancelShowsCancellingUntilTheNextTick) {
  window.OnCreate();
  app.jobStatus.phase = JobPhase::Transferring;
  window.OnButton();
  EXPECT_TRUE(app.jobStatus.cancelRequested.load());
  // The HTTP client has its own flag, apart from the job's; the button sets both.
  EXPECT_TRUE(app.client.abortRequested.load());
  EXPECT_EQ(view.status, "Cancelling...");
  EXPECT_FALSE(view.buttonEnabled);
  EXPECT_TRUE(view.timerRunning);  // Cancel leaves the timer running
  // The phase is still Transferring, so the tick writes the progress text over "Cancelling...".
  window.OnTimer();
  EXPECT_EQ(view.status, "Downloading and extracting: 0 MB/ 0 MB");
  Finish(JobResult::Cancelled);
  EXPECT_EQ(view.status, "Cancelled.");
  EXPECT_EQ(view.button, "Close");
  EXPECT_TRUE(view.buttonEnabled);
  EXPECT_FALSE(view.timerRunning);
  // The job has ended, so this press closes the window instead of cancelling.
  window.OnButton();
  EXPECT_TRUE(view.destroyRequested);
  window.OnDestroy();
  // The worker is joined when the window is destroyed, before the program ends.
  EXPECT_TRUE(view.joined);
  EXPECT_EQ(view.exitCode, 1);
}

TEST_F(MainWindowTest, OutcomeTextsAndExitCodes) {
  struct Case {
    JobResult result;
    std::string error;
    uint64_t required;
    const char* text;
    int exitCode;
    ErrorCode code = ErrorCode::kNone;
  } cases[] = {
      {JobResult::Succeeded, "", 0, "Download and extraction completed.", 0},
      {JobResult::Cancelled, "", 0, "Cancelled.", 1},
      {JobResult::DiskFull, "", 0,
       "Not enough free disk space at the destination. Please free up some space and try again.",
       1},
      {JobResult::DiskFull, "", 5 * 1048576 + 1048575,
       "Not enough free disk space. Required: about 5 MB. Please free up some space and try again.",
       1},
      {JobResult::Failed, "code 603", 0, "Error: code 603", 1, ErrorCode::kPartDigestMismatch},
      {JobResult::Failed, "code 113", 0,
       "Error: code 113. The download is not signed by the publisher.", 1,
       ErrorCode::kNotSignedByPublisher},
      {JobResult::Failed, "code 716", 0,
       "Error: code 716. The destination folder cannot be written. Please choose another folder.",
       1, ErrorCode::kDestinationNotWritable},
      {JobResult::Failed, "code 717", 0,
       "Error: code 717. A file is too large for the destination drive (FAT32 holds at most 4 GB "
       "a file). Please choose a folder on an NTFS or exFAT drive.",
       1, ErrorCode::kFileTooLargeForDisk},
      {JobResult::Failed, "std::bad_alloc", 0, "Error: std::bad_alloc", 1},
  };
  for (const auto& c : cases) {
    Application fresh{config};
    FakeView v;
    MainWindow w{fresh, v};
    w.OnCreate();
    v.bar = 300;
    fresh.jobStatus.result = c.result;
    fresh.jobStatus.errorText = c.error;
    fresh.jobStatus.errorCode = c.code;
    fresh.jobStatus.requiredBytes = c.required;
    w.OnCompletion();
    EXPECT_EQ(v.status, c.text);
    EXPECT_EQ(v.bar, c.result == JobResult::Succeeded ? 1000u : 300u);  // kept after a failure
    EXPECT_EQ(v.outcome, c.result);
    EXPECT_EQ(v.button, "Close");
    EXPECT_TRUE(w.finished());
    w.OnCloseRequest();
    w.OnDestroy();
    EXPECT_EQ(v.exitCode, c.exitCode) << c.text;
    EXPECT_FALSE(fresh.jobStatus.cancelRequested.load());  // closing after the end cancels nothing
  }
}

// Closing the window early cancels the job and asks for destruction at once. The worker's
// completion can still arrive after that and must not change a window that is gone.
TEST_F(MainWindowTest, CloseBeforeCompletionCancelsAndDropsTheCompletion) {
  window.OnCreate();
  window.OnCloseRequest();
  EXPECT_TRUE(app.jobStatus.cancelRequested.load());
  EXPECT_TRUE(view.destroyRequested);
  window.OnDestroy();
  EXPECT_TRUE(view.joined);
  // No completion was handled, so no failure is recorded and the code stays 0, unlike a cancel
  // that ran to its end.
  EXPECT_EQ(view.exitCode, 0);
  Finish(JobResult::Cancelled);  // arrives after the window is gone
  EXPECT_NE(view.status, "Cancelled.");
}

TEST_F(MainWindowTest, InstallerHandOffOnlyWhenConfigured) {
  window.OnCreate();
  Finish(JobResult::Succeeded);
  EXPECT_EQ(view.launchedFor, "");  // shipped: skipInstallerLaunch

  DownloaderConfig launching = config;
  launching.skipInstallerLaunch = false;
  for (bool started : {false, true}) {
    Application fresh{launching};
    FakeView v;
    v.launchSucceeds = started;
    MainWindow w{fresh, v};
    w.OnCreate();
    fresh.jobStatus.result = JobResult::Succeeded;
    w.OnCompletion();
    EXPECT_EQ(v.launchedFor, "/games/QLMRFullSetup_EU");
    EXPECT_EQ(v.destroyRequested, started);
    EXPECT_EQ(v.button, started ? "Cancel" : "Close");
    EXPECT_EQ(w.exitCode(), 0);
  }
}

}  // namespace
}  // namespace qlmrdl
