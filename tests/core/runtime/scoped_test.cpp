/*
 * Checks ScopedGeneric, which owns one value and frees it through its traits, with traits for
 * counted core handles, descriptors and loaded libraries. Handle plays the core object: its
 * cleanup only sets a flag, and as it lives on the stack, a test can still read that flag after
 * the last reference is gone.
 */
#include "core/runtime/scoped.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/runtime/core-class.h"

namespace {

struct Handle {
  // Comes first, so that the address of a Handle is also the address of its class header.
  ClassStruct header{0x5c0bed00u, [](void** location) {
                       static_cast<Handle*>(*location)->deleted = true;
                       *location = nullptr;
                       return true;
                     }};
  bool deleted = false;
};

using ScopedHandle = core::ScopedGeneric<Handle*, core::internal::ScopedCoreHandleTraits>;
using core::ScopedSocket;
using ScopedModule = core::ScopedGeneric<void*, core::internal::ScopedModuleTraits>;

// errno is read only when fcntl has failed; EBADF then means that the number is not an open
// descriptor.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The count starts at 1 and AddRef makes it 2. The first owner brings it back to 1, and the second
// drops the last reference and triggers the cleanup.
TEST(ScopedGeneric, ReleasesOneReferenceWhenDestroyed) {
  Handle handle;
  Class_AddRef(&handle);
  { ScopedHandle scoped(&handle); }
  EXPECT_EQ(handle.header.count, 1);
  EXPECT_FALSE(handle.deleted);
  { ScopedHandle scoped(&handle); }
  EXPECT_TRUE(handle.deleted);
}

TEST(ScopedGeneric, ResetFreesTheOldValueAndReleaseGivesItUp) {
  Handle first;
  Handle second;
  ScopedHandle scoped(&first);
  scoped.reset(&second);
  EXPECT_TRUE(first.deleted);
  EXPECT_EQ(scoped.get(), &second);

  EXPECT_EQ(scoped.release(), &second);
  EXPECT_FALSE(scoped.is_valid());
  EXPECT_FALSE(second.deleted);
}

TEST(ScopedGeneric, MovingHandsOverOwnership) {
  Handle handle;
  ScopedHandle from(&handle);
  ScopedHandle to(std::move(from));
  EXPECT_FALSE(from.is_valid());
  EXPECT_EQ(to.get(), &handle);
  ScopedHandle assigned;
  assigned = std::move(to);
  EXPECT_FALSE(handle.deleted);
  assigned.reset();
  EXPECT_TRUE(handle.deleted);
}

TEST(ScopedGeneric, SocketTraitsCloseTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScopedSocket other(fds[1]);
  {
    ScopedSocket scoped(fds[0]);
    EXPECT_TRUE(IsOpen(fds[0]));
  }
  // Holds because the test opens nothing in between; a new descriptor could get the same number.
  EXPECT_FALSE(IsOpen(fds[0]));
  EXPECT_FALSE(ScopedSocket().is_valid());
}

TEST(ScopedGeneric, ModuleTraitsUnloadTheLibrary) {
  void* module = dlopen("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  ScopedModule scoped(module);
  EXPECT_TRUE(scoped.is_valid());
  scoped.reset();
  EXPECT_FALSE(scoped.is_valid());
}

// Freeing the old value and then keeping the same one would leave the owner with a freed handle.
TEST(ScopedGenericDeathTest, ResettingToTheOwnedValueIsFatal) {
  EXPECT_DEATH(
      {
        Handle handle;
        ScopedHandle scoped(&handle);
        scoped.reset(&handle);
      },
      "Assertion failed \\(.*\\) Self-reset is not allowed");
}

// The empty value is exempt from the self-reset check, as there is nothing to free.
TEST(ScopedGeneric, ResettingAnEmptyOwnerToEmptyIsAllowed) {
  ScopedSocket scoped;
  scoped.reset();
  EXPECT_FALSE(scoped.is_valid());
}

TEST(PlatformLibrary, FreeLibraryReportsTheLoader) {
  void* module = dlopen("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_TRUE(Platform_FreeLibrary(module));
}

}  // namespace
