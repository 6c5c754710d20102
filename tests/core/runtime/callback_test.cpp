/*
 * Checks how a callback slot stores a user pointer with a function, and when it owns a reference
 * to that user. CallbackBase_SetReal can take a reference, which clearing through
 * CallbackSync_SetReal or destroying the CallbackSync gives back. The tests follow this through
 * the user's reference count, which starts at 1, and through a count of its deletions.
 */
#include "core/runtime/callback.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/runtime/core-class.h"
#include "core/core.h"

namespace {

constexpr uint32_t kUserTag = 0xca11bac0;

// A handle that counts its deletions, to show held references.
struct User {
  // The header comes first so that a pointer to a User also serves as a pointer to its class
  // header. The delete function only counts, since these users live on the stack and must not be
  // freed.
  ClassStruct header{kUserTag, [](void** location) {
                       ++static_cast<User*>(*location)->deletes;
                       *location = nullptr;
                       return true;
                     }};
  int deletes = 0;
};

void Function() {}
void* const kFunction = reinterpret_cast<void*>(&Function);
void OtherFunction() {}
void* const kOtherFunction = reinterpret_cast<void*>(&OtherFunction);

TEST(CallbackBase, EmptySlotHasNoFunctionAndNullOutputs) {
  CallbackBase slot{};
  int sentinel;
  // Both outputs start non-null, so the checks below prove that a failed read overwrites them.
  void* user = &sentinel;
  void* function = &sentinel;
  EXPECT_FALSE(CallbackBase_GetReal(&slot, &user, &function));
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(function, nullptr);
}

TEST(CallbackBase, SetAndReplaceWithoutHolding) {
  CallbackBase slot{};
  int first = 0;
  int second = 0;
  EXPECT_TRUE(CallbackBase_SetReal(&slot, false, &first, kFunction));
  // Replacing without clearing first is allowed here because the slot holds no reference to the
  // first user.
  EXPECT_TRUE(CallbackBase_SetReal(&slot, false, &second, kOtherFunction));
  void* user = nullptr;
  void* function = nullptr;
  EXPECT_TRUE(CallbackBase_GetReal(&slot, &user, &function));
  EXPECT_EQ(user, &second);
  EXPECT_EQ(function, kOtherFunction);
  EXPECT_TRUE(CallbackBase_GetReal(&slot, nullptr, nullptr));
}

TEST(CallbackBase, HoldingTakesAReferenceAndHidesTheMark) {
  User user;
  CallbackSync slot;
  EXPECT_TRUE(CallbackBase_SetReal(&slot, true, &user, kFunction));
  EXPECT_EQ(user.header.count, 2);
  void* read = nullptr;
  CallbackBase_GetReal(&slot, &read, nullptr);
  EXPECT_EQ(read, &user);
  CallbackSync_SetReal(&slot, nullptr, nullptr);
}

TEST(CallbackSync, ClearingReleasesTheHeldUserOnceAndAllowsSettingAgain) {
  User user;
  Class_AddRef(&user);  // the test's own second reference
  CallbackSync slot;
  CallbackBase_SetReal(&slot, true, &user, kFunction);
  // One reference from creation, one from Class_AddRef and one held by the slot; clearing must
  // take away exactly the last.
  EXPECT_EQ(user.header.count, 3);

  EXPECT_TRUE(CallbackSync_SetReal(&slot, nullptr, nullptr));
  EXPECT_EQ(user.header.count, 2);
  EXPECT_FALSE(CallbackBase_GetReal(&slot, nullptr, nullptr));
  EXPECT_EQ(slot.user_ptr, nullptr);

  EXPECT_TRUE(CallbackBase_SetReal(&slot, true, &user, kOtherFunction));
  EXPECT_TRUE(CallbackSync_SetReal(&slot, nullptr, nullptr));
  EXPECT_EQ(user.header.count, 2);
  EXPECT_EQ(user.deletes, 0);
}

TEST(CallbackSync, SettingAFunctionDoesNotHoldTheUser) {
  User user;
  CallbackSync slot;
  EXPECT_TRUE(CallbackSync_SetReal(&slot, &user, kFunction));
  EXPECT_EQ(user.header.count, 1);
  EXPECT_TRUE(CallbackSync_SetReal(&slot, &user, kOtherFunction));
}

TEST(CallbackSync, DestructionReleasesTheHeldUser) {
  User user;
  {
    // Declared after the user and in an inner scope, so the slot gives its reference back while
    // the user still exists.
    CallbackSync slot;
    CallbackBase_SetReal(&slot, true, &user, kFunction);
  }
  EXPECT_EQ(user.header.count, 1);
}

TEST(CallbackSync, LastReferenceHeldBySlotIsDeletedOnClear) {
  User user;
  CallbackSync slot;
  CallbackBase_SetReal(&slot, true, &user, kFunction);
  void* own = &user;
  // Drops the count from 2 to 1, so the slot alone keeps the user; clearing it then reaches 0 and
  // deletes.
  Class_Release(&own);
  EXPECT_EQ(user.deletes, 0);
  CallbackSync_SetReal(&slot, nullptr, nullptr);
  EXPECT_EQ(user.deletes, 1);
}

TEST(CallbackSync, ASlotCanBeClearedWhileItsMutexIsHeld) {
  CallbackSync slot;
  CallbackSync_SetReal(&slot, nullptr, kFunction);
  // The clearing below runs on the thread that already has the lock, so it must return instead of
  // waiting for the mutex.
  std::lock_guard running(slot.mutex);  // as while its callback runs
  EXPECT_TRUE(CallbackSync_SetReal(&slot, nullptr, nullptr));
  EXPECT_FALSE(CallbackBase_GetReal(&slot, nullptr, nullptr));
}

TEST(CallbackBaseDeathTest, FatalMisuse) {
  User user;
  alignas(CALLBACK_ALIGN_BYTES) unsigned char storage[2 * sizeof(CallbackBase)] = {};
  // Eight bytes into aligned storage breaks the slot's alignment; the storage is two slots long,
  // so the shifted one still lies inside it.
  auto* misaligned = reinterpret_cast<CallbackBase*>(storage + 8);
  auto* odd_user = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&user) | 1);
  EXPECT_DEATH(CallbackBase_SetReal(reinterpret_cast<CallbackBase*>(storage), false, odd_user, kFunction),
               "Assertion failed \\(\\(reinterpret_cast<intptr_t>\\(user_ptr\\) & 1\\) == 0\\) "
               "Unaligned user pointer");
  EXPECT_DEATH(CallbackBase_SetReal(misaligned, false, &user, kFunction),
               "Assertion failed \\(\\(reinterpret_cast<intptr_t>\\(callback_pointers\\) & "
               "\\(CALLBACK_ALIGN_BYTES - 1\\)\\) == 0\\) Unaligned value");
  // The second call has no clearing in between, so it would overwrite a user whose reference the
  // slot still owes.
  EXPECT_DEATH(
      {
        CallbackBase slot{};
        CallbackBase_SetReal(&slot, true, &user, kFunction);
        CallbackBase_SetReal(&slot, true, &user, kFunction);
      },
      "Assertion failed \\(!was_user_ptr_ref_counted \\|\\| !callback_pointers->user_ptr\\) "
      "Callback already registered");
}

}  // namespace
