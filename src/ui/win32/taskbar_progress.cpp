#include "ui/win32/taskbar_progress.h"

#include <shobjidl.h>

namespace qlmrdl::win32 {

void TaskbarProgress::Attach(std::unique_ptr<TaskbarButton> button) {
  button_ = std::move(button);
  if (!button_ || state_ == TaskbarState::None)
    return;
  button_->SetState(state_);
  button_->SetValue(position_);
}

void TaskbarProgress::Progress(uint32_t position) {
  if (state_ == TaskbarState::Error)
    return;
  const bool starting = state_ == TaskbarState::None;
  const bool moved = position != position_;
  state_ = TaskbarState::Normal;
  position_ = position;
  if (!button_)
    return;
  if (starting)
    button_->SetState(state_);
  // The timer ticks five times a second; the shell hears only of a change.
  if (starting || moved)
    button_->SetValue(position_);
}

void TaskbarProgress::Outcome(JobResult result) {
  state_ = result == JobResult::Failed || result == JobResult::DiskFull ? TaskbarState::Error
                                                                        : TaskbarState::None;
  if (button_)
    button_->SetState(state_);
}

UINT TaskbarButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

namespace {

class ShellTaskbarButton final : public TaskbarButton {
 public:
  ShellTaskbarButton(HWND window, ITaskbarList3* list) : window_(window), list_(list) {}
  ~ShellTaskbarButton() override { list_->Release(); }
  ShellTaskbarButton(const ShellTaskbarButton&) = delete;
  ShellTaskbarButton& operator=(const ShellTaskbarButton&) = delete;

  // A shell that refuses a call only leaves the button as it was.
  void SetState(TaskbarState state) override {
    list_->SetProgressState(window_, state == TaskbarState::Error    ? TBPF_ERROR
                                     : state == TaskbarState::Normal ? TBPF_NORMAL
                                                                     : TBPF_NOPROGRESS);
  }
  void SetValue(uint32_t position) override { list_->SetProgressValue(window_, position, 1000); }

 private:
  const HWND window_;
  ITaskbarList3* const list_;
};

}  // namespace

std::unique_ptr<TaskbarButton> MakeTaskbarButton(HWND window) {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&list))) ||
      list == nullptr) {
    return nullptr;
  }
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return std::make_unique<ShellTaskbarButton>(window, list);
}

}  // namespace qlmrdl::win32
