/*
 * Drives chains of held tasks under a Progress task and checks how each task's own progress is
 * scaled by its weight into one overall value, and which status each task keeps afterwards. A test
 * builds a workflow from JSON, starts "main", and calls Settle so that the next task gets started
 * before it is looked up by name. Later tasks of a chain can be looked up only once the task
 * before them has completed. Generated ids differ from run to run, so statuses are compared as
 * text after the ids have been replaced by numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

class ProgressTest : public test::TasksTest {};

// Ids (progress GUIDs, task instance ids: runs of 32 hex digits, dashes
// allowed) named by their order of first appearance, so that runs compare as
// text.
std::string Normalized(const std::string& text, std::map<std::string, std::string>* names) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = at;
    int digits = 0;
    // Takes the longest run of hex digits and dashes from here, but counts the digits alone, so a
    // GUID with its four dashes and a plain 32-digit id both reach 32.
    while (end < text.size() && (std::isxdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      digits += text[end++] != '-';
    // Too short for an id, so the text is copied unchanged. When the character at `at` is neither
    // digit nor dash the run is empty and `end` equals `at`; the max then copies one character and
    // moves on, without which the loop would never end. In "progress" the p, r, o and g go one by
    // one, and the e, a run of one digit, is copied the same way.
    if (digits < 32) {
      out.append(text, at, std::max(end, at + 1) - at);
      at = std::max(end, at + 1);
      continue;
    }
    // emplace leaves a known id alone and returns its slot. For a new one the size already counts
    // the new entry, so the first id becomes <1>. The key is the raw text: the same id written
    // with and without dashes would get two names.
    auto [slot, added] = names->emplace(text.substr(at, end - at), "");
    if (added) slot->second = "<" + std::to_string(names->size()) + ">";
    out += slot->second;
    at = end;
  }
  return out;
}

// The last task of the workflow with that name, or null.
Task* Named(test::TestWorkflow& workflow, const char* name) {
  // Null until the task has been started by the chain, which is why the callers assert on the
  // result before they use it.
  Task* found = nullptr;
  for (Task* task : workflow.tasks())
    if (std::string(Task_GetName(task)) == name) found = task;
  return found;
}

// Every status delivered along a chain (weights set, shared, above 1;
// values below 0, repeated, above 1; successful ends) and the statuses the
// tasks keep, to the letter.
TEST_F(ProgressTest, DeliveredStatusesAlongAChain) {
  // "a" weighs 0.25. The weight 2 of "c" is out of range and counts as unset, so "b" and "c" share
  // the remaining 0.75 as 0.375 each. Overall values are then scaled by the 80 percent maximum:
  // "a" at 0.5 gives 0.5 * 0.25 * 0.8 = 0.1. "c" is no action of "main" but follows "b" through
  // "complete", and it still has its share.
  auto& workflow = Workflow(R"({"main": {"type": "Progress", "actions": ["a", "b"], "maxPercentage": 80},
      "a": {"type": "Test", "outcome": "hold", "progressWeight": 0.25},
      "b": {"type": "Test", "outcome": "hold", "complete": "c"},
      "c": {"type": "Test", "outcome": "hold", "progressWeight": 2}})");
  Task* progress = workflow.Create("main");
  Task_Start(progress);
  Settle();
  Task* a = Named(workflow, "a");
  ASSERT_NE(a, nullptr);

  // One map serves all steps and the kept statuses, so an id has the same number throughout. The
  // first status of "a" gives out <1> to <4>: <2> is the id of the task "a", the others are the
  // keys of the three bounds. The tasks "b" and "c" become <5> and <6> when they first report.
  std::map<std::string, std::string> names;
  std::vector<std::string> delivered;
  // Performs one action and records what it caused. seen_ is cleared first, so nothing from the
  // step before is counted again, and Settle delivers what is pending before the list is read.
  // Start and end lines are dropped; the status lines keep their order of delivery, which is part
  // of the comparison.
  const auto step = [&](const char* what, auto action) {
    seen_.clear();
    action();
    Settle();
    for (const test::SeenTask& seen : seen_)
      if (seen.line.rfind("Status:", 0) == 0)
        delivered.push_back(what + (" " + seen.line) + " " + Normalized(seen.json, &names));
  };
  step("a 0.5", [&] { Task_SetProgress(a, 0.5); });
  // A repeated value still delivers the task's own progress, but with no overall value and no
  // bounds, and "main" delivers nothing.
  step("a 0.5 again", [&] { Task_SetProgress(a, 0.5); });
  // A value below 0 makes the overall progress -1, on "a" and on "main". The bounds hold the raw
  // -0.5, while values from 0 up are stored scaled, such as 0.75 * 0.8 = 0.6.
  step("a -0.5", [&] { Task_SetProgress(a, -0.5); });
  step("a 0.75", [&] { Task_SetProgress(a, 0.75); });
  // Completion delivers two different figures for "main": first 0.5, as one of two actions is
  // complete, then the weighted 0.25 * 0.8 = 0.2. Their order matters, since the later one is what
  // stays in the status.
  step("a done", [&] { Task_Complete(a, nullptr); });
  Task* b = Named(workflow, "b");
  ASSERT_NE(b, nullptr);
  // A finished task counts in full: (0.25 + 0.4 * 0.375) * 0.8 = 0.32.
  step("b 0.4", [&] { Task_SetProgress(b, 0.4); });
  // Above 1 the overall value is -1 again, yet the bounds do hold the scaled figure, 2 * 0.8 =
  // 1.6.
  step("b 2", [&] { Task_SetProgress(b, 2); });
  // The overall value comes to (0.25 + 0.375) * 0.8 = 0.5. "main" does not count its second action
  // as complete here: it stays at 1 of 2 while "c", which follows "b", is held.
  step("b done", [&] { Task_Complete(b, nullptr); });
  Task* c = Named(workflow, "c");
  ASSERT_NE(c, nullptr);
  // (0.25 + 0.375 + 0.5 * 0.375) * 0.8 = 0.65.
  step("c 0.5", [&] { Task_SetProgress(c, 0.5); });

  // Reads the dictionaries the tasks hold, not deliveries. The one of "a" differs from its last
  // delivery: it still has 0.75, overall 0.15 and percent 0.6 from the last progress set on it,
  // not the 0.2 and 0.8 sent when it completed, though "isRemote" from that delivery is there.
  for (const auto& [name, task] : {std::pair{"main", progress}, {"a", a}, {"c", c}})
    delivered.push_back(std::string("kept ") + name + " " +
                        Normalized(test::ToJSON(Task_GetStatusDictionaryHandle(task)), &names));
  // Neighbouring literals join into one string, and only a comma outside the quotes starts a new
  // entry, so a comma lost or added there changes the number of entries. The order of keys within
  // the JSON counts too, as the comparison is by text.
  const std::vector<std::string> expected = {
      R"(a 0.5 Status:main {"progress":0.1})",
      R"(a 0.5 Status:a {"progress":0.5,"overallProgress":0.1,".progressBounds":{"<1>":{"progressTaskName)"
      R"(":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,)"
      R"("progressWaitPaused":false,"progressTask":"<2>","percent":0.4},"<3>":{"progressTaskName":"b","pr)"
      R"(ogressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progres)"
      R"(sWaitPaused":false},"<4>":{"progressTaskName":"c","progressWeight":0.375,"progressWaitTime":0,"p)"
      R"(rogressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}}})",
      R"(a 0.5 again Status:a {"progress":0.5})",
      R"(a -0.5 Status:main {"progress":-1})",
      R"(a -0.5 Status:a {"progress":-0.5,"overallProgress":-1,".progressBounds":{"<1>":{"progressTaskNam)"
      R"(e":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1)"
      R"(,"progressWaitPaused":false,"progressTask":"<2>","percent":-0.5},"<3>":{"progressTaskName":"b",")"
      R"(progressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progr)"
      R"(essWaitPaused":false},"<4>":{"progressTaskName":"c","progressWeight":0.375,"progressWaitTime":0,)"
      R"("progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}}})",
      R"(a 0.75 Status:main {"progress":0.15})",
      R"(a 0.75 Status:a {"progress":0.75,"overallProgress":0.15,".progressBounds":{"<1>":{"progressTaskN)"
      R"(ame":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit")"
      R"(:1,"progressWaitPaused":false,"progressTask":"<2>","percent":0.6},"<3>":{"progressTaskName":"b",)"
      R"("progressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"prog)"
      R"(ressWaitPaused":false},"<4>":{"progressTaskName":"c","progressWeight":0.375,"progressWaitTime":0)"
      R"(,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}}})",
      R"(a done Status:main {"completeActions":1,"totalActions":2,"progress":0.5,"successful":true,"cance)"
      R"(lled":false})",
      R"(a done Status:a {"isRemote":true,"overallProgress":0.2,".progressBounds":{"<1>":{"progressTaskNa)"
      R"(me":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":)"
      R"(1,"progressWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b",")"
      R"(progressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progr)"
      R"(essWaitPaused":false},"<4>":{"progressTaskName":"c","progressWeight":0.375,"progressWaitTime":0,)"
      R"("progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}}})",
      R"(a done Status:main {"progress":0.2})",
      R"(a done Status:main {"currentAction":2})",
      R"(b 0.4 Status:main {"progress":0.32})",
      R"(b 0.4 Status:b {"progress":0.4,"overallProgress":0.32,".progressBounds":{"<1>":{"progressTaskNam)"
      R"(e":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1)"
      R"(,"progressWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b","p)"
      R"(rogressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progre)"
      R"(ssWaitPaused":false,"progressTask":"<5>","percent":0.32},"<4>":{"progressTaskName":"c","progress)"
      R"(Weight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitP)"
      R"(aused":false}}})",
      R"(b 2 Status:main {"progress":-1})",
      R"(b 2 Status:b {"progress":2,"overallProgress":-1,".progressBounds":{"<1>":{"progressTaskName":"a")"
      R"(,"progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"prog)"
      R"(ressWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b","progres)"
      R"(sWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWait)"
      R"(Paused":false,"progressTask":"<5>","percent":1.6},"<4>":{"progressTaskName":"c","progressWeight")"
      R"(:0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":)"
      R"(false}}})",
      R"(b done Status:b {"isRemote":true,"overallProgress":0.5,".progressBounds":{"<1>":{"progressTaskNa)"
      R"(me":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":)"
      R"(1,"progressWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b",")"
      R"(progressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progr)"
      R"(essWaitPaused":false,"progressTask":"<5>","percent":0.8},"<4>":{"progressTaskName":"c","progress)"
      R"(Weight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitP)"
      R"(aused":false}}})",
      R"(b done Status:main {"progress":0.5})",
      R"(c 0.5 Status:main {"progress":0.65})",
      R"(c 0.5 Status:c {"progress":0.5,"overallProgress":0.65,".progressBounds":{"<1>":{"progressTaskNam)"
      R"(e":"a","progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1)"
      R"(,"progressWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b","p)"
      R"(rogressWeight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progre)"
      R"(ssWaitPaused":false,"progressTask":"<5>","percent":0.8},"<4>":{"progressTaskName":"c","progressW)"
      R"(eight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPa)"
      R"(used":false,"progressTask":"<6>","percent":0.4}}})",
      R"(kept main {"completeActions":1,"totalActions":2,"progress":0.65,"currentAction":2,"successful":t)"
      R"(rue,"cancelled":false})",
      R"(kept a {"isRemote":true,"overallProgress":0.15,".progressBounds":{"<1>":{"progressTaskName":"a",)"
      R"("progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progr)"
      R"(essWaitPaused":false,"progressTask":"<2>","percent":0.6},"<3>":{"progressTaskName":"b","progress)"
      R"(Weight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitP)"
      R"(aused":false},"<4>":{"progressTaskName":"c","progressWeight":0.375,"progressWaitTime":0,"progres)"
      R"(sWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}},"progress":0.75})",
      R"(kept c {"progress":0.5,"overallProgress":0.65,".progressBounds":{"<1>":{"progressTaskName":"a",")"
      R"(progressWeight":0.25,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progre)"
      R"(ssWaitPaused":false,"progressTask":"<2>","percent":0.8},"<3>":{"progressTaskName":"b","progressW)"
      R"(eight":0.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPa)"
      R"(used":false,"progressTask":"<5>","percent":0.8},"<4>":{"progressTaskName":"c","progressWeight":0)"
      R"(.375,"progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":fa)"
      R"(lse,"progressTask":"<6>","percent":0.4}}})",
  };
  EXPECT_EQ(delivered, expected);
  // "c" is still held and would keep the workflow open, so the chain is cancelled and given time
  // to wind down.
  Task_Cancel(progress);
  Settle();
}

// A finished task's status keeps the bounds of its last delivery however
// many deliveries follow from the rest of the chain. Nobody reads the
// deliveries (the recorder is off), so the statuses hold them unmade.
TEST_F(ProgressTest, AKeptStatusKeepsItsBoundsThroughLaterDeliveries) {
  NotificationCenter_RemoveObservers(&seen_);
  // With no weights and no maximum, the two tasks get 0.5 each and the percent in the bounds
  // equals the value set.
  auto& workflow = Workflow(R"({"main": {"type": "Progress", "actions": ["a", "b"]},
      "a": {"type": "Test", "outcome": "hold"}, "b": {"type": "Test", "outcome": "hold"}})");
  Task* progress = workflow.Create("main");
  Task_Start(progress);
  Settle();
  Task* a = Named(workflow, "a");
  ASSERT_NE(a, nullptr);
  Task_SetProgress(a, 0.25);
  Settle();
  Task_Complete(a, nullptr);
  Settle();
  Task* b = Named(workflow, "b");
  ASSERT_NE(b, nullptr);
  // Each of the 200 values is new, so none is passed over as a repeat. The last is 200 / 400.0 =
  // 0.5, the figure looked for in the status of "b".
  for (int i = 1; i <= 200; ++i) {
    Task_SetProgress(b, i / 400.0);
    Settle();
  }
  // a's entry as a's last own delivery left it, b's as it was before b started.
  std::map<std::string, std::string> names;
  // The status of "a" is read first, which fixes the numbers: <1> and <3> are the keys of the two
  // bounds and <2> is the task "a". The text searched for has no "progressTask" in the entry of
  // "b", so it would not match if later deliveries had changed the kept bounds.
  const std::string kept = Normalized(test::ToJSON(Task_GetStatusDictionaryHandle(a)), &names);
  EXPECT_NE(kept.find(R"("progressTask":"<2>","percent":0.25},"<3>":{"progressTaskName":"b","progressWeight":0.5,)"
                      R"("progressWaitTime":0,"progressWaitInterval":0,"progressWaitLimit":1,"progressWaitPaused":false}})"),
            std::string::npos)
      << kept;
  const std::string latest = Normalized(test::ToJSON(Task_GetStatusDictionaryHandle(b)), &names);
  // The entry of "b" is the last of the bounds, so its percent stands right before the closing
  // braces.
  EXPECT_NE(latest.find(R"("percent":0.5}})"), std::string::npos) << latest;
  Task_Cancel(progress);
  Settle();
}

}  // namespace
