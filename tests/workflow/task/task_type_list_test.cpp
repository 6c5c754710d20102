/*
 * Covers the registry that maps task type names to their records: lookup, replacement, removal and
 * the notice given to a delegate. Cases fill a list with the built-in types, add records of their
 * own, and tell whose record was found by comparing its Create function. The last case hands a
 * record to a real task and then removes the type, to show that the task does not depend on the
 * list.
 */
#include "workflow/task/task-type-list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workflow/support/task_fixture.h"
#include "workflow/task/task.h"

namespace {

void* CreateNothing(Task*) { return nullptr; }
// Both functions do nothing; they exist so that two records can be told apart by address.
void* CreateOther(Task*) { return nullptr; }

// Copies each name while the callback runs, so the test does not rely on the record afterwards.
struct Removed : workflow::TaskTypeList::Delegate {
  std::vector<std::string> names;
  void OnTaskTypeRemove(const ITask& type) override { names.emplace_back(type.type); }
};

TEST(TaskTypeList, NamesCompareWithoutCaseOverThirtyNineCharacters) {
  workflow::TaskTypeList list(nullptr);
  TaskTypeList_AddDefaultTasks(&list);
  EXPECT_EQ(list.Count(), 73u);
  const ITask* found = list.Find("FILECOPY");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->type, "FileCopy");
  EXPECT_EQ(list.Find("FileCop"), nullptr);

  // Just the first 39 characters count. The lookup below with 39 capitals and "zzz" therefore
  // finds this entry, and "other" after the same 39 letters replaces it, leaving 73 + 1 = 74
  // types.
  const std::string long_name = std::string(39, 'a') + "bcdefg";  // 45 characters
  std::string name = long_name;
  const ITask first = {name.c_str(), CreateNothing, nullptr, nullptr};
  list.Add(true, &first);
  name.assign(64, 'x');  // the registered name need not outlive the registration
  const ITask* stored = list.Find((std::string(39, 'A') + "zzz").c_str());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored->type), std::string(39, 'a'));
  const std::string other = std::string(39, 'a') + "other";
  const ITask second = {other.c_str(), CreateOther, nullptr, nullptr};
  list.Add(false, &second);
  EXPECT_EQ(list.Count(), 74u);
  EXPECT_EQ(list.Find(long_name.c_str())->Create, CreateOther);
  EXPECT_FALSE(list.IsScriptTask(long_name.c_str()));
}

TEST(TaskTypeList, ScriptTypesReplaceBuiltInsAndStayWhenBuiltInsGo) {
  Removed removed;
  workflow::TaskTypeList list(&removed);
  TaskTypeList_AddDefaultTasks(&list);
  EXPECT_FALSE(list.IsScriptTask("Unzip"));
  // A name that was never registered counts as a script type.
  EXPECT_TRUE(list.IsScriptTask("NeverRegistered"));
  const ITask script = {"unzip", CreateNothing, nullptr, nullptr};
  list.Add(true, &script);
  EXPECT_TRUE(list.IsScriptTask("Unzip"));
  TaskTypeList_RemoveDefaultTasks(&list);
  EXPECT_EQ(list.Count(), 1u);
  // 73 built-ins less Unzip, whose entry now belongs to the script and survives.
  EXPECT_EQ(removed.names.size(), 72u);
  EXPECT_EQ(list.Find("UNZIP")->Create, CreateNothing);

  EXPECT_FALSE(list.Remove(&kDefaultTaskInterfaces[0]));  // not there any more
  const ITask impostor = {"Unzip", CreateOther, nullptr, nullptr};
  // Removal by record needs matching functions as well as a matching name; removal by name, below,
  // needs just the name.
  EXPECT_FALSE(list.Remove(&impostor));  // another record's functions
  EXPECT_TRUE(list.Remove("UnZip"));
  EXPECT_FALSE(list.Remove("UnZip"));
  EXPECT_EQ(removed.names.back(), "Unzip");  // the key keeps its first spelling
  EXPECT_EQ(list.Count(), 0u);

  TaskTypeList_AddDefaultTasks(&list);
  const size_t told = removed.names.size();
  list.Reset();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(removed.names.size(), told);  // Reset tells nobody
}

TEST(TaskTypeList, AliasesShareTheirRecordsFunctions) {
  // Unlike the list, this search is case-sensitive. A miss is reported as a failure and yields the
  // first record, so the returned reference stays valid.
  auto find = [](const char* name) -> const ITask& {
    for (const ITask& type : kDefaultTaskInterfaces)
      if (std::string(type.type) == name) return type;
    ADD_FAILURE() << name;
    return kDefaultTaskInterfaces[0];
  };
  const std::vector<std::vector<const char*>> groups = {
      {"End", "Error", "Shutdown"},
      {"Environment", "EnvironmentGet", "EnvironmentSet", "EnvironmentUnset"},
      {"RepositoryCheck", "RepositorySync", "RepositoryErase"},
      {"Open", "ProgramOpen", "ProcessOpen"},
      {"ProgramIsOpen", "ProcessIsOpen"},
      {"ProgramClose", "ProcessClose"},
  };
  for (const auto& group : groups)
    for (const char* alias : group) EXPECT_EQ(find(alias).Create, find(group[0]).Create) << alias;
  EXPECT_NE(find("FileCopy").Create, find("FileMove").Create);
  EXPECT_STREQ(kDefaultTaskInterfaces[0].type, "InteropLoad");
  EXPECT_STREQ(kDefaultTaskInterfaces[72].type, "WorkflowRun");
}

using TaskTypeLifetimeTest = test::TaskTest;

TEST_F(TaskTypeLifetimeTest, ATypeRemovedWhileItsTaskLivesLeavesTheTaskWhole) {
  workflow::TaskTypeList list(nullptr);
  std::string name = "Temporary";
  const ITask type = {name.c_str(), test::kTestTaskType.Create, nullptr, test::kTestTaskType.Release};
  list.Add(true, &type);
  Task* task = Task_Create();
  Task_SetInterface(task, list.Find("temporary"));
  EXPECT_TRUE(list.Remove("TEMPORARY"));
  // Overwrites the string the type was registered with. As the list entry is gone too, the name
  // read below can come from neither.
  name.assign(40, 'z');
  EXPECT_STREQ(Task_GetType(task), "Temporary");
  EXPECT_TRUE(Task_IsType(task, "TEMPORARY"));
  Task_Release(&task);  // releases the handler through the task's own copy
}

}  // namespace
