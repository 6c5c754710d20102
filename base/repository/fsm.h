// The step machines the repository runs its work in: an ordered list of
// owned steps and the index of the current one.
//
// SetState(index) leaves the current step (Exit) and enters the target
// (Enter); an index past the last step means no step. An Exit that moves
// the machine itself wins: the target is then not entered, and the step
// being left is not exited again by that move. A step's Enter
// may move on at once (NextState), so a step that does not apply is never
// processed. Process runs the current step's Process and records the time.
//
// Owner thread only; not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class FiniteStateMachine;

class FiniteState {
 public:
  virtual ~FiniteState() = default;
  virtual void Enter(FiniteStateMachine*) {}
  virtual void Process(FiniteStateMachine*) {}
  virtual void Exit(FiniteStateMachine*) {}
};

class FiniteStateMachine {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  FiniteStateMachine() = default;
  // Exits the current step, then deletes the steps from last to first.
  virtual ~FiniteStateMachine();
  FiniteStateMachine(const FiniteStateMachine&) = delete;
  FiniteStateMachine& operator=(const FiniteStateMachine&) = delete;

  void Add(std::unique_ptr<FiniteState> step) { steps_.push_back(std::move(step)); }
  void SetState(uint32_t index);
  void NextState() { SetState(current_ == kNone ? kNone : current_ + 1); }
  void Process();
  uint32_t GetState() const { return current_; }
  size_t GetCount() const { return steps_.size(); }
  // When Process last ran a step (seconds of the monotonic clock).
  double GetLastProcessTime() const { return last_process_; }

 private:
  double last_process_ = 0;
  uint32_t current_ = kNone;
  // The step whose Exit is running, kNone outside one.
  uint32_t leaving_ = kNone;
  std::vector<std::unique_ptr<FiniteState>> steps_;
};

}  // namespace base
