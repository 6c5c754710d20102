/*
 * Pins down the binary contract between tasks and separately built handlers: where the table
 * pointer sits, how many slots the table has and how its buffer slots cut text. The last test
 * loads a real plug-in, lets it fill in a task type and has it work a started task through that
 * table alone.
 */
#include "workflow/task/task-abi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/workflow/support/task_fixture.h"
#include "workflow/task/task.h"

namespace {

// Checked at compile time, because a built plug-in has the offset and the slot order compiled in
// and cannot notice a change.
static_assert(kTaskVtblOffset == 56, "the table follows the 56-byte handle header");
static_assert(kTaskVtblEntries == 47 && sizeof(TaskVtbl) == 47 * sizeof(void*), "47 slots");

using TaskAbiTest = test::TaskTest;

TEST_F(TaskAbiTest, EveryTaskCarriesTheTableAfterItsHeader) {
  Task* task = Task_Create();
  EXPECT_EQ(Task_Vtbl(task), &g_task_vtbl);
  const TaskVtbl* table = nullptr;
  // Reads the pointer from the raw bytes, so the offset is tested without the help of Task_Vtbl.
  std::memcpy(&table, reinterpret_cast<const char*>(task) + 56, sizeof table);
  EXPECT_EQ(table, &g_task_vtbl);
  Task_Release(&task);
}

TEST_F(TaskAbiTest, BufferSlotsCopyAtMostSizeMinusOne) {
  auto& workflow = Workflow(R"({"t": {"type": "Test", "text": "abcdefghijklmnopqrst"}})");
  Task* task = workflow.Create("t");
  char buffer[8];
  // Twenty letters into 8 bytes leave seven and the terminator, and the cut still counts as
  // success.
  EXPECT_TRUE(g_task_vtbl.GetStringArgument(task, "text", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "abcdefg");
  // With size 1 there is room for the terminator alone; the 'x' shows that it really is written.
  char one[1] = {'x'};
  EXPECT_TRUE(g_task_vtbl.GetStringArgument(task, "text", one, 1));
  EXPECT_EQ(one[0], '\0');
  EXPECT_FALSE(g_task_vtbl.GetStringArgument(task, "text", buffer, 0));
  EXPECT_FALSE(g_task_vtbl.GetMultiStringArgument(task, "absent", buffer, sizeof buffer));
  EXPECT_FALSE(g_task_vtbl.ExpandString(task, buffer, 0));
}

TEST_F(TaskAbiTest, APlugInDrivesATaskThroughTheTableAlone) {
  void* library = dlopen(TASK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_type = reinterpret_cast<void (*)(ITask*)>(dlsym(library, "PluginGetType"));
  auto drive = reinterpret_cast<int (*)(Task*)>(dlsym(library, "PluginDrive"));
  ASSERT_NE(get_type, nullptr);
  ASSERT_NE(drive, nullptr);
  ITask type{};
  get_type(&type);

  // These values are what PluginDrive compares: "text" cut to "abcdefg", the count in "plugin-3",
  // "yes" as true and the list as two quoted fields.
  auto& workflow = Workflow(R"({"plugin": {"type": "PluginTask", "text": "abcdefghijklmnopqrst", "count": 3,
                                           "flag": "yes", "list": ["a b", "c"]}})");
  workflow.types().Add(false, &type);
  Task* task = workflow.Create("plugin");
  ASSERT_NE(task, nullptr);
  Task_Start(task);
  EXPECT_EQ(drive(task), 0);
  Settle();
  const std::vector<std::string> lines = Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Complete:plugin"), lines.end());
  workflows_.clear();  // the handler is released before the library goes
  dlclose(library);
}

}  // namespace
