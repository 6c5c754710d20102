/*
 * Exercises how a task records errors, warnings and status, how numeric codes turn into error ids,
 * and how id lists move between tasks and dictionaries. A case gets a running task from Started,
 * which also discards the notifications of the start, so a later Take shows just what the case
 * itself caused. Results are read back from the task or from the payloads the base fixture
 * collected. The last case adds errors from two threads while the main thread keeps pumping.
 */
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/platform/platform-error.h"
#include "tests/workflow/support/task_fixture.h"

namespace {

class TaskStatusTest : public test::TaskTest {
 protected:
  // A started task of the given arguments (JSON members after the type).
  Task* Started(const std::string& arguments = "") {
    // The comma is supplied here, so `arguments` must not begin with one: passing "ignoreError":
    // true gives {"t": {"type": "Test", "ignoreError": true}}.
    auto& workflow = Workflow(R"({"t": {"type": "Test")" + (arguments.empty() ? "" : ", " + arguments) + "}}");
    Task* task = workflow.Create("t");
    Task_Start(task);
    Settle();
    Take();
    return task;
  }
  std::vector<std::string> Errors(Task* task) {
    std::vector<std::string> ids;
    // Task_GetError returns null one past the last id, which ends the loop.
    for (int i = 0; const char* id = Task_GetError(task, i); ++i) ids.emplace_back(id);
    return ids;
  }
};

// The second E1 adds no entry but sends Status and Error again, hence four notifications for one
// stored id.
TEST_F(TaskStatusTest, ErrorsAreUniqueButAnnouncedEachTime) {
  Task* task = Started();
  EXPECT_EQ(Task_GetError(task, 0), nullptr);
  Task_AddError(task, "E1");
  Task_AddError(task, "E1");
  EXPECT_EQ(Take(), (std::vector<std::string>{"Status:t", "Error:t", "Status:t", "Error:t"}));
  EXPECT_EQ(Errors(task), std::vector<std::string>{"E1"});
  Task_AddError(task, "E2");
  // "errors" carries the whole list so far, "message" just the id added last.
  EXPECT_EQ(PayloadOf("Error:t"), R"({"errors":["E1","E2"],"message":"E2"})");
  EXPECT_TRUE(Task_HasError(task, "E2"));
  // A null id asks whether there is any error: true with two recorded, false once they are
  // cleared.
  EXPECT_TRUE(Task_HasError(task, nullptr));
  EXPECT_EQ(Task_GetErrorCount(task), 2);
  Task_ClearErrors(task);
  EXPECT_EQ(Task_GetErrorCount(task), 0);
  EXPECT_FALSE(Task_HasError(task, nullptr));
}

// ignoreError is on here and the warning is still recorded. The placeholder is expanded before
// storing, so the payload and the stored id agree.
TEST_F(TaskStatusTest, WarningsAreNeverIgnoredAndCarryOnlyTheMessage) {
  Task* task = Started(R"("ignoreError": true)");
  Task_AddWarning(task, "W-{appVersion}");
  EXPECT_EQ(PayloadOf("Warning:t"), R"({"message":"W-8.0.43"})");
  EXPECT_EQ(std::string(Task_GetWarning(task, 0)), "W-8.0.43");
  EXPECT_TRUE(Task_HasWarning(task, nullptr));
  Task_ClearWarnings(task);
  EXPECT_EQ(Task_GetWarningCount(task), 0);
}

TEST_F(TaskStatusTest, IgnoreErrorNeverHidesEngineErrors) {
  struct Row {
    const char* ignore;
    const char* id;
    bool recorded;
  };
  // `ignore` is the raw JSON value. With true, ordinary ids are dropped but the two Task_Error_
  // ids stay; the string "yes" acts like true; a list drops the 404 id it names and keeps the 500
  // one.
  const Row rows[] = {
      {R"(true)", "WebGet_Error_Connect", false},
      {R"(true)", "Task_Error_Cancelled", true},
      {R"(true)", "Task_Error_MissingArg", true},
      {R"("yes")", "Other", false},
      {R"(false)", "Other", true},
      {R"(["WebGet_Error_404"])", "WebGet_Error_404", false},
      {R"(["WebGet_Error_404"])", "WebGet_Error_500", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ignore) + " " + row.id);
    Task* task = Started(std::string(R"("ignoreError": )") + row.ignore);
    Task_AddError(task, row.id);
    EXPECT_EQ(Task_HasError(task, row.id), row.recorded);
  }
}

TEST_F(TaskStatusTest, ErrorMapTranslatesCodesAndCodesNameTheirModule) {
  Task* mapped = Started(R"("errorMap": {"404": "Missing_{appVersion}"})");
  EXPECT_TRUE(Task_AddErrorFromMap(mapped, 404, "Default"));
  // Once a map exists, a code it lacks records nothing, not even the default. The default applies
  // to the task without a map below.
  EXPECT_FALSE(Task_AddErrorFromMap(mapped, 500, "Default"));
  EXPECT_EQ(Errors(mapped), std::vector<std::string>{"Missing_8.0.43"});
  Task* plain = Started();
  Task_AddErrorFromMap(plain, 404, "Default");
  EXPECT_FALSE(Task_AddErrorFromMap(plain, 404, nullptr));
  EXPECT_EQ(Errors(plain), std::vector<std::string>{"Default"});

  struct Row {
    int code, subcode;
    std::vector<std::string> ids;
  };
  // Ids are compared in order, the detailed one first: 987 with subcode 7 gives
  // Json_Error_Boolean, then WebGet_Error_JSON. A subcode without a name is written as its number.
  const Row rows[] = {
      {987, core::JSON::kErrorString, {"Json_Error_String", "WebGet_Error_JSON"}},
      {987, 7, {"Json_Error_Boolean", "WebGet_Error_JSON"}},
      {987, 40, {"Json_Error_40", "WebGet_Error_JSON"}},  // "Unknown": the number
      {992, 1, {"Xml_Error_ZeroLength", "WebGet_Error_XML"}},
      {964, 100000 + ENOENT, {"Platform_Error_Missing"}},
      {964, 0, {"Platform_Error_0"}},  // "None": the number
      {950, 0, {"WebGet_Error_Connect"}},
      {404, 0, {"WebGet_Error_404"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    Task* task = Started();
    Task_AddErrorFromCode(task, row.code, row.subcode);
    EXPECT_EQ(Errors(task), row.ids);
  }
}

TEST_F(TaskStatusTest, CopyingAndAddingFromDictionaries) {
  Task* task = Started();
  void* source = Dictionary_Create();
  void* list = nullptr;
  Dictionary_AddList(source, "errors", &list);
  Dictionary_AddString(list, nullptr, "A");
  Dictionary_AddString(list, nullptr, "B");
  Task_AddErrorFromDictionary(task, source);
  EXPECT_EQ(Errors(task), (std::vector<std::string>{"A", "B"}));

  void* target = Dictionary_Create();
  void* empty = Dictionary_Create();
  Dictionary_AddList(empty, "errors", &list);
  // With a null source the task's own errors are copied. Warnings copied this way create their key
  // even when there are none.
  Task_CopyErrors(task, nullptr, target);
  Task_CopyErrors(task, empty, target);  // an empty list leaves the target's
  EXPECT_EQ(test::ToJSON(target), R"({"errors":["A","B"]})");
  Task_CopyWarnings(task, nullptr, target);
  EXPECT_EQ(test::ToJSON(target), R"({"errors":["A","B"],"warnings":[]})");
  // The loop releases through its own copies of the handles, so the three variables still hold
  // stale values afterwards.
  for (void* d : {source, target, empty}) Dictionary_Release(&d);
}

// Additions from other threads are handed to the main thread, so none is
// lost to a main-thread addition running at the same time.
TEST_F(TaskStatusTest, ErrorsAndStatusFromAWorkerConcurrency) {
  Task* task = Started();
  constexpr int kCount = 50;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) {
      Task_AddError(task, ("Worker_" + std::to_string(i)).c_str());
      Task_SetStatusNumber(task, "worker", i);
      Task_GetErrorCount(task);
    }
    done = true;
  });
  for (int i = 0; i < kCount; ++i) {
    Task_AddError(task, ("Main_" + std::to_string(i)).c_str());
    Pump();
  }
  while (!done) Pump();
  worker.join();
  // The 50 Worker_ and 50 Main_ ids all differ, so uniqueness removes none and the total must be
  // 100.
  EXPECT_EQ(Task_GetErrorCount(task), 2 * kCount);
  double last = 0;
  EXPECT_TRUE(Dictionary_GetFloatByKey(Task_GetStatusDictionaryHandle(task), "worker", &last));
  EXPECT_EQ(last, kCount - 1);
}

}  // namespace
