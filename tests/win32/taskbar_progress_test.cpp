// What the window tells its taskbar button, through the seam that ITaskbarList3 sits behind.
#include "ui/win32/taskbar_progress.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qlmrdl::win32 {
namespace {

class RecordedButton final : public TaskbarButton {
 public:
  explicit RecordedButton(std::vector<std::string>& calls) : calls_(calls) {}
  void SetState(TaskbarState state) override {
    calls_.push_back(state == TaskbarState::Error    ? "error"
                     : state == TaskbarState::Normal ? "normal"
                                                     : "none");
  }
  void SetValue(uint32_t position) override { calls_.push_back(std::to_string(position)); }

 private:
  std::vector<std::string>& calls_;
};

using Calls = std::vector<std::string>;

TEST(TaskbarProgress, FollowsTheBarAndShowsAFailure) {
  Calls calls;
  TaskbarProgress taskbar;
  // Before the taskbar has made the button, nothing is sent; once it has, the state at once.
  taskbar.Progress(0);
  taskbar.Progress(250);
  taskbar.Attach(std::make_unique<RecordedButton>(calls));
  EXPECT_EQ(calls, (Calls{"normal", "250"}));
  taskbar.Progress(250);  // a tick without a change
  taskbar.Progress(400);
  EXPECT_EQ(calls, (Calls{"normal", "250", "400"}));
  taskbar.Outcome(JobResult::Failed);
  EXPECT_EQ(calls.back(), "error");
  // A button made again (Explorer restarted) shows the failure where the bar stopped.
  calls.clear();
  taskbar.Attach(std::make_unique<RecordedButton>(calls));
  EXPECT_EQ(calls, (Calls{"error", "400"}));
}

TEST(TaskbarProgress, EachOutcomeItsState) {
  struct Case {
    JobResult result;
    const char* state;
  } cases[] = {{JobResult::Succeeded, "none"},
               {JobResult::Cancelled, "none"},
               {JobResult::Failed, "error"},
               {JobResult::DiskFull, "error"}};
  for (const Case& c : cases) {
    Calls calls;
    TaskbarProgress taskbar;
    taskbar.Attach(std::make_unique<RecordedButton>(calls));
    EXPECT_TRUE(calls.empty());
    taskbar.Progress(1000);
    taskbar.Outcome(c.result);
    EXPECT_EQ(calls, (Calls{"normal", "1000", c.state})) << static_cast<int>(c.result);
  }
}

}  // namespace
}  // namespace qlmrdl::win32
