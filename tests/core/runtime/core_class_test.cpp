/*
 * Tests the reference-counted header that handles carry at their start. A small handle type with a
 * delete callback records how often and with which location it is destroyed; the tests add and
 * release references and read those records. A new handle starts with one reference, each added
 * one needs its own release, and the release that brings the count to zero runs the callback. The
 * last tests check the abort messages for misuse, which include the object's id.
 */
#include "core/runtime/core-class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/text/str.h"

namespace {

constexpr uint32_t kTestTag = 0x7e57c1a5;

// The header comes first so that a pointer to the handle is also a pointer to its ClassStruct. The
// two pointers lead to variables of the test, which outlive the handle.
struct TestHandle {
  ClassStruct header;
  int* deletes;       // counts delete callbacks
  void** seen;        // the location the delete callback received
};

bool TestHandle_Delete(void** location) {
  TestHandle* self = static_cast<TestHandle*>(*location);
  // The tag is checked before any other field is used, and both records are written before the
  // memory is freed, because the pointers to them are stored in the handle itself.
  CHECK_CLASS(self, kTestTag);
  ++*self->deletes;
  *self->seen = location;
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

TestHandle* TestHandle_Create(int* deletes, void** seen) {
  auto* self = static_cast<TestHandle*>(MEMORY_ALLOC(sizeof(TestHandle), kMemoryZeroFill));
  self->header.tag = kTestTag;
  // The creator holds this first reference and must release it.
  self->header.count = 1;
  Class_SetDeleteCallback(self, TestHandle_Delete);
  self->deletes = deletes;
  self->seen = seen;
  return self;
}

TEST(ClassStruct, TagFollowsTheIdAndCountFollowsTheTag) {
  // The offsets follow from 36 bytes of id and a 4-byte tag.
  EXPECT_EQ(offsetof(ClassStruct, tag), 36u);
  EXPECT_EQ(offsetof(ClassStruct, count), 40u);
}

TEST(ClassStruct, TagConstructorSetsEveryField) {
  ClassStruct header(kTestTag, TestHandle_Delete);
  EXPECT_STREQ(header.id, "");
  EXPECT_EQ(header.tag, kTestTag);
  EXPECT_EQ(header.count, 1);
  EXPECT_EQ(header.del, TestHandle_Delete);
}

TEST(ClassStruct, BoolConstructorKeepsOrResetsTheHeader) {
  alignas(ClassStruct) unsigned char storage[sizeof(ClassStruct)];
  // Filling the storage with a known byte shows which fields a constructor leaves alone: true
  // keeps all of them, false resets the id and count.
  std::memset(storage, 0x5a, sizeof storage);
  auto* kept = new (storage) ClassStruct(true);
  EXPECT_EQ(kept->id[0], 0x5a);
  EXPECT_EQ(kept->tag, 0x5a5a5a5au);
  EXPECT_EQ(kept->count, 0x5a5a5a5a);

  auto* reset = new (storage) ClassStruct(false);
  EXPECT_STREQ(reset->id, "");
  EXPECT_EQ(reset->count, 1);
  EXPECT_EQ(reset->tag, 0x5a5a5a5au);  // the owner writes the tag
}

TEST(ClassRef, AddRefOfNullIsNull) { EXPECT_EQ(Class_AddRef(nullptr), nullptr); }

TEST(ClassRef, ReleaseThatIsNotTheLastKeepsTheObjectButClearsTheLocation) {
  int deletes = 0;
  void* seen = nullptr;
  void* owner = TestHandle_Create(&deletes, &seen);
  void* second = Class_AddRef(owner);
  EXPECT_EQ(second, owner);

  EXPECT_EQ(Class_Release(&second), 1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(deletes, 0);
  EXPECT_EQ(static_cast<TestHandle*>(owner)->header.count, 1);

  EXPECT_EQ(Class_Release(&owner), 0);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(deletes, 1);
  // The callback receives the address of the caller's own variable, not of a copy, which lets it
  // clear that variable.
  EXPECT_EQ(seen, &owner);
}

TEST(ClassRef, EightThreadsDestroyTheObjectExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  int deletes = 0;
  void* seen = nullptr;
  void* object = TestHandle_Create(&deletes, &seen);
  std::vector<void*> references(kThreads);
  // Every thread gets its reference before the first one is released, so the count goes from 1 to
  // 9 and then to 8 and cannot reach zero early.
  for (void*& reference : references) reference = Class_AddRef(object);
  Class_Release(&object);

  std::vector<std::thread> threads;
  for (void*& reference : references) {
    threads.emplace_back([&reference] {
      for (int i = 0; i < kRounds; ++i) {
        void* extra = Class_AddRef(reference);
        Class_Release(&extra);
      }
      Class_Release(&reference);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The plain counter needs no lock: only the last release writes it, and it is read after all
  // threads have been joined.
  EXPECT_EQ(deletes, 1);
}

using ClassRefDeathTest = ::testing::Test;

TEST(ClassRefDeathTest, AddRefOnADyingObjectNamesIt) {
  ClassStruct header(kTestTag, TestHandle_Delete);
  std::strcpy(header.id, "0123456789abcdef0123456789abcdef");
  // With a count of 0 the increment gives 1, which fails the check for more than 1.
  header.count = 0;
  EXPECT_DEATH(Class_AddRef(&header),
               "Assertion failed \\(self->IncRefCount\\(\\) > 1\\) AddRef\\(\\) while the object is being "
               "destroyed \\[0123456789abcdef0123456789abcdef\\]");
}

TEST(ClassRefDeathTest, ReleaseWithoutDeleteCallback) {
  ClassStruct header(kTestTag, nullptr);
  std::strcpy(header.id, "fedcba9876543210fedcba9876543210");
  void* location = &header;
  EXPECT_DEATH(Class_Release(&location),
               "Assertion failed \\(self->Delete\\) Class delete function pointer is null "
               "\\[fedcba9876543210fedcba9876543210\\]");
}

TEST(ClassRefDeathTest, ReleaseOfNullLocationOrNullHandle) {
  void* empty = nullptr;
  EXPECT_DEATH(Class_Release(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Class_Release(&empty), "Pointer is NULL");
}

}  // namespace
