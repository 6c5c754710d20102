// The step machine (Enter and Exit order, a step that moves on in Enter or
// in Exit, Process only on a current step, the destructor's Exit) and the
// repository's handle checks.
#include "base/repository/fsm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/repository/repository.h"
#include "core/runtime/core-class.h"

namespace {

// The log shared by the steps of one machine. It must outlive the machine, whose destructor still
// calls Exit on the current step; the tests therefore declare it outside the machine's block.
struct Recorder {
  std::string calls;
};

class Recorded : public base::FiniteState {
 public:
  Recorded(Recorder* recorder, char name, bool skip = false) : recorder_(recorder), name_(name), skip_(skip) {}
  void Enter(base::FiniteStateMachine* machine) override {
    recorder_->calls += std::string("E") + name_;
    // Recorded before moving on, because NextState runs this step's Exit and the next step's Enter
    // inside this call: b leaves "EbXbEc".
    if (skip_) machine->NextState();
  }
  void Process(base::FiniteStateMachine*) override { recorder_->calls += std::string("P") + name_; }
  void Exit(base::FiniteStateMachine*) override { recorder_->calls += std::string("X") + name_; }

 private:
  // Not owned.
  Recorder* recorder_;
  char name_;
  bool skip_;
};

TEST(FiniteStateMachineTest, StepsEnterExitAndSkip) {
  Recorder recorder;
  {
    base::FiniteStateMachine machine;
    machine.Add(std::make_unique<Recorded>(&recorder, 'a'));
    machine.Add(std::make_unique<Recorded>(&recorder, 'b', true));
    machine.Add(std::make_unique<Recorded>(&recorder, 'c'));
    machine.Process();
    EXPECT_EQ(recorder.calls, "") << "no step: nothing runs";
    machine.SetState(0);
    // Setting the current step again does nothing: the log has a single Ea.
    machine.SetState(0);
    machine.Process();
    machine.NextState();
    EXPECT_EQ(machine.GetState(), 2u) << "b moved on in Enter";
    machine.Process();
    // Moving on from the last step leaves the machine without one.
    machine.NextState();
    EXPECT_EQ(machine.GetState(), base::FiniteStateMachine::kNone);
    // There is no step 7: nothing is entered and the log gains nothing.
    machine.SetState(7);
    machine.SetState(1);
  }
  EXPECT_EQ(recorder.calls, "EaPaXaEbXbEcPcXcEbXbEcXc") << "the destructor exits the current step";
}

// A step whose Exit moves the machine elsewhere.
class Redirecting : public Recorded {
 public:
  Redirecting(Recorder* recorder, char name, uint32_t to) : Recorded(recorder, name), to_(to) {}
  void Exit(base::FiniteStateMachine* machine) override {
    Recorded::Exit(machine);
    // Runs while the machine is already leaving this step. The nested move must not call Exit
    // again, or the two would recurse without end.
    machine->SetState(to_);
  }

 private:
  uint32_t to_;
};

TEST(FiniteStateMachineTest, AnExitThatMovesTheMachineWinsAndRunsOnce) {
  Recorder recorder;
  {
    base::FiniteStateMachine machine;
    machine.Add(std::make_unique<Redirecting>(&recorder, 'a', 2));
    machine.Add(std::make_unique<Recorded>(&recorder, 'b'));
    machine.Add(std::make_unique<Recorded>(&recorder, 'c'));
    machine.SetState(0);
    // Leaving a logs Xa and its Exit enters c; the outer request for step 1 is then dropped.
    machine.SetState(1);
    EXPECT_EQ(machine.GetState(), 2u) << "the Exit's move wins";
  }
  EXPECT_EQ(recorder.calls, "EaXaEcXc") << "a left once, b never entered";
}

using RepositoryDeathTest = ::testing::Test;

TEST(RepositoryDeathTest, HandlesAreChecked) {
  EXPECT_DEATH(Repository_Process(nullptr), "Pointer is NULL");
  // A real class header with a foreign id, so a null check alone would not catch it.
  ClassStruct other(0x12345678, nullptr);
  EXPECT_DEATH(Repository_GetStateFlags(reinterpret_cast<Repository*>(&other)), "Class mismatch pointer");
  // Unlike the calls above, this one answers false for a wrong class or null and does not end the
  // process.
  EXPECT_FALSE(Repository_ValidHandle(&other));
  EXPECT_FALSE(Repository_ValidHandle(nullptr));
}

}  // namespace
