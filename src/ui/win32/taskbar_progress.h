// The window's progress on its taskbar button too, as Windows users expect of a download: the
// bar's 0..1000 while the job runs, the error state after a failure, nothing once it ends well.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "pipeline/job_status.h"

namespace qlmrdl::win32 {

enum class TaskbarState { None, Normal, Error };

// The button as ITaskbarList3 drives it; a test stands in a recorder.
class TaskbarButton {
 public:
  virtual ~TaskbarButton() = default;
  virtual void SetState(TaskbarState state) = 0;
  virtual void SetValue(uint32_t position) = 0;  // of 1000
};

class TaskbarProgress {
 public:
  // The button once the taskbar has made it (again, after Explorer restarted): what it shows
  // is brought up to date at once.
  void Attach(std::unique_ptr<TaskbarButton> button);
  void Progress(uint32_t position);
  void Outcome(JobResult result);

 private:
  std::unique_ptr<TaskbarButton> button_;
  TaskbarState state_ = TaskbarState::None;
  uint32_t position_ = 0;
};

// The message the taskbar sends a window once its button exists.
UINT TaskbarButtonCreatedMessage();

// `window`'s button through ITaskbarList3; none where the shell does not offer it. COM must be
// set up on this thread.
std::unique_ptr<TaskbarButton> MakeTaskbarButton(HWND window);

}  // namespace qlmrdl::win32
