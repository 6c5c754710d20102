/*
 * Runs each fatal check with a failing condition and compares the abort message, then runs the
 * same checks with valid input to show that execution goes on. The failing calls sit in plain
 * functions so that a table can pair each with its expected pattern.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/support/death_cases.h"

namespace {

// The 36 bytes of id put the tag at offset 36, the same place as in ClassStruct.
struct FakeHandle {
  char id[36];
  uint32_t tag;
};

void CheckNull() { CHECK_POINTER(static_cast<void*>(nullptr)); }
void CheckAssert() { CHECK_ASSERT(1 + 1 == 3, "Sum is %d", 2); }
void CheckClass() {
  FakeHandle handle = {};
  handle.tag = 0x1234;
  CHECK_CLASS(&handle, 0xABCD);
}
void CheckClassNull() { CHECK_CLASS(static_cast<FakeHandle*>(nullptr), 0xABCD); }
void CheckOffThread() {
  // The check fails inside the new thread and ends the whole process, so join does not return.
  std::thread([] { CHECK_MAIN_THREAD(); }).join();
}

TEST(FatalCheckDeathTest, MessageShapes) {
  test::ExpectDeaths({
      {CheckNull, "^ABORT - Pointer is NULL \\(.*core_checks_test.cpp:[0-9]+\\)"},
      {CheckAssert, "ABORT - Assertion failed \\(1 \\+ 1 == 3\\) Sum is 2 \\(.*:[0-9]+\\)"},
      {CheckClass, "ABORT - Class mismatch pointer \\(0x.*: expected 0x0000abcd but was 0x00001234\\)"},
      {CheckClassNull, "ABORT - Pointer is NULL"},
      {CheckOffThread, "ABORT - Assertion failed \\(Thread_GetMainId\\(\\) == Thread_GetCurrentId\\(\\)\\) "
                       "Function not on main thread"},
  });
}

TEST(FatalCheck, PassingChecksContinue) {
  FakeHandle handle = {};
  handle.tag = 0xABCD;
  int value = 1;
  CHECK_POINTER(&value);
  CHECK_ASSERT(value == 1, "never");
  CHECK_CLASS(&handle, 0xABCD);
  CHECK_MAIN_THREAD();
  SUCCEED();
}

}  // namespace
