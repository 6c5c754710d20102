/*
 * Wraps a function in a CEF task and posts it to the UI thread, at once or after a delay.
 */
#include "browser/cef/ui-task.h"

#include <utility>

#include "browser/cef/cef-library.h"
#include "browser/cef/handler/task-handler.h"

namespace browser::cef {
namespace {

class FunctionTask final : public handler::Counted<handler::TaskHandler> {
 public:
  explicit FunctionTask(std::function<void()> work) : work_(std::move(work)) {}
  void Execute() override {
    // The member is emptied before the call, so the work cannot run twice and its captures are
    // destroyed here, on the UI thread, as soon as it returns.
    if (work_) std::exchange(work_, nullptr)();
  }

 private:
  std::function<void()> work_;
};

}  // namespace

bool CefTask_PostToUi(std::function<void()> work) {
  auto* task = new FunctionTask(std::move(work));
  // cef_post_task takes over the creator's reference.
  return CefLibrary_Api().post_task(TID_UI, task->GetStruct()) != 0;
}

bool CefTask_PostToUiDelayed(std::function<void()> work, int64_t delay_ms) {
  auto* task = new FunctionTask(std::move(work));
  return CefLibrary_Api().post_delayed_task(TID_UI, task->GetStruct(), delay_ms) != 0;
}

}  // namespace browser::cef
