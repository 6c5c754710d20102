// Named script callbacks and execute callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "tests/core/interop/interop_fixture.h"

namespace {

using test::InteropTest;

// The user pointer is the int to bump, so a test counts raises in a local variable; the second
// pointer is ignored and may be null.
void Count(void* user, void*) { ++*static_cast<int*>(user); }

TEST_F(InteropTest, ACallbackIsFoundByItsIdWithoutRegardToCase) {
  int calls = 0;
  InteropCallback* callback = Interop_AddCallback("page.onStatus", &calls, Count);
  EXPECT_STREQ(Interop_GetCallbackId(callback), "page.onStatus");
  EXPECT_EQ(Interop_GetCallbackById("PAGE.ONSTATUS"), callback);
  EXPECT_EQ(Interop_GetCallbackById("page.onStatu"), nullptr);
  EXPECT_EQ(Interop_GetCallbackById(""), nullptr);
  EXPECT_EQ(Interop_GetCallbackById(nullptr), nullptr);
  // The id differs only in case, so no second callback is made. The null user and function given
  // here do not replace the first ones: the raise below still reaches `calls`.
  InteropCallback* again = Interop_AddCallback("Page.OnStatus", nullptr, nullptr);
  EXPECT_EQ(again, callback) << "the live callback gains a reference";
  Interop_RaiseCallback(callback, nullptr);
  EXPECT_EQ(calls, 1);
  // Two adds hold two references, so the releases answer 1 and then 0. Each also nulls the pointer
  // handed to it.
  EXPECT_EQ(Interop_ReleaseCallback(&again), 1);
  EXPECT_EQ(again, nullptr);
  // Released through a copy, because `callback` is still needed for the comparison with `fresh`.
  InteropCallback* last = callback;
  EXPECT_EQ(Interop_ReleaseCallback(&last), 0);
  EXPECT_EQ(Interop_GetCallbackById("page.onStatus"), nullptr) << "a dead callback is not found";
  InteropCallback* fresh = Interop_AddCallback("page.onStatus", nullptr, nullptr);
  EXPECT_NE(fresh, callback);
  // This pass must not take the live callback away along with the dead one of the same id.
  Interop_Process();
  EXPECT_EQ(Interop_GetCallbackById("page.onStatus"), fresh);
}

TEST_F(InteropTest, CallbacksWithoutAnIdGetAGuidAndLongIdsAreCut) {
  InteropCallback* anonymous = Interop_AddCallback(nullptr, nullptr, nullptr);
  InteropCallback* empty = Interop_AddCallback("", nullptr, nullptr);
  EXPECT_EQ(strlen(Interop_GetCallbackId(anonymous)), 32u);
  EXPECT_STRNE(Interop_GetCallbackId(anonymous), Interop_GetCallbackId(empty));
  const std::string long_id(50, 'x');
  InteropCallback* cut = Interop_AddCallback(long_id.c_str(), nullptr, nullptr);
  // Of the 50 characters the first 35 are kept.
  EXPECT_EQ(Interop_GetCallbackId(cut), long_id.substr(0, 35));
  Interop_RaiseCallback(cut, nullptr);  // no function: nothing to call
}

TEST_F(InteropTest, AnExecuteCallbackIsRegisteredOncePerUserAndFunction) {
  test::Page page;
  InteropExecuteCallback* first = nullptr;
  ASSERT_TRUE(Interop_AddExecuteCallback(&first, &page, test::ReceiveBatch));
  // Starts non-null, so the check below proves that a refused add clears the caller's pointer.
  InteropExecuteCallback* second = first;
  EXPECT_FALSE(Interop_AddExecuteCallback(&second, &page, test::ReceiveBatch));
  EXPECT_EQ(second, nullptr);
  InteropExecuteCallback* other = nullptr;
  // The same function with another user, here null, is a separate registration, which brings the
  // count to 2.
  EXPECT_TRUE(Interop_AddExecuteCallback(&other, nullptr, test::ReceiveBatch));
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 2);
  EXPECT_EQ(Interop_RemoveExecuteCallback(&first), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 1);
}

}  // namespace
