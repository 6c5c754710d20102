/*
 * Misuse of the task API must end the process with a recognisable message. Small functions each
 * commit one such error, and the single test hands them to ExpectDeaths together with a pattern
 * for the text expected. None of them returns a result, since reaching the end of one would
 * already mean that the check did not fire.
 */
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/support/death_cases.h"
#include "workflow/task/task-type-list.h"

namespace {

// Each runs in its own child process; tasks need the notification center.

void UnboundType() {
  NotificationCenter_Init();
  Task* task = Task_Create();
  Task_GetType(task);
}

void ForeignHandle() {
  // No notification center is needed, as no task is created; the cast only gets the dictionary
  // past the compiler.
  void* dictionary = Dictionary_Create();
  Task_GetName(static_cast<Task*>(dictionary));
}

void NullStore() {
  NotificationCenter_Init();
  Task* task = Task_Create();
  Task_SetDefaultCertStore(task, nullptr);
}

void NullCallbackOutput() {
  NotificationCenter_Init();
  Task* task = Task_Create();
  void* user = nullptr;
  Task_GetExpandStringCallback(task, &user, nullptr);
}

void StartOffTheMainThread() {
  NotificationCenter_Init();
  Task* task = Task_Create();
  // join() holds the child until the other thread has made its call; destroying a joinable
  // std::thread would end the process by itself.
  std::thread([task] { Task_Start(task); }).join();
}

void ForeignTypeList() {
  uint32_t other[16] = {0x1234};
  TaskTypeList_AddDefaultTasks(reinterpret_cast<workflow::TaskTypeList*>(other));
}

TEST(TaskDeathTest, ProgrammingErrorsStopTheProcess) {
  test::ExpectDeaths({
      {UnboundType, "Assertion failed \\(iface\\) Task interface is not set"},
      {ForeignHandle, "Class mismatch pointer .*expected 0xbfff2674"},
      {NullStore, "Pointer is NULL"},
      {NullCallbackOutput, "Pointer is NULL"},
      {StartOffTheMainThread, "Function not on main thread"},
      {ForeignTypeList, "Class mismatch pointer .*expected 0x22f704cd"},
  });
}

}  // namespace
