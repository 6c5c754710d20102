// The step machine.
#include "base/repository/fsm.h"

#include "core/runtime/time.h"

namespace base {

FiniteStateMachine::~FiniteStateMachine() {
  if (current_ < steps_.size()) steps_[current_]->Exit(this);
  while (!steps_.empty()) steps_.pop_back();
}

void FiniteStateMachine::SetState(uint32_t index) {
  const uint32_t target = index < steps_.size() ? index : kNone;
  if (target == current_) return;
  const uint32_t before = current_;
  // A move made from inside the Exit of the step being left does not leave
  // that step a second time.
  if (current_ < steps_.size() && current_ != leaving_) {
    const uint32_t outer = leaving_;
    leaving_ = current_;
    steps_[current_]->Exit(this);
    leaving_ = outer;
    if (current_ != before) return;
  }
  current_ = target;
  if (current_ < steps_.size()) steps_[current_]->Enter(this);
}

void FiniteStateMachine::Process() {
  if (current_ >= steps_.size()) return;
  last_process_ = Time_GetCurrent();
  steps_[current_]->Process(this);
}

}  // namespace base
