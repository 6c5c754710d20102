/*
 * Checks how numeric error codes are sorted into a few named classes. System errors travel as
 * errno plus kPlatformErrnoBase; bare numbers and negative framework codes go through the same
 * functions but are classed separately. The predicates answer for one class each and may overlap,
 * while Platform_TranslateError picks a single name.
 */
#include "core/platform/platform-error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

int Code(int error_number) { return kPlatformErrnoBase + error_number; }

TEST(PlatformError, TranslatesErrnoNamesToClasses) {
  struct Case {
    const char* name;
    int code;
    const char* expected;
  } const cases[] = {
      {"success", 0, "None"},
      {"ENOENT", Code(ENOENT), "Missing"},
      {"ESRCH", Code(ESRCH), "Missing"},
      {"EPERM", Code(EPERM), "AccessDenied"},
      {"EACCES", Code(EACCES), "AccessDenied"},
      {"EBUSY", Code(EBUSY), "AccessDenied"},
      {"EROFS", Code(EROFS), "AccessDenied"},
      {"EAGAIN", Code(EAGAIN), "AccessDenied"},
      {"EEXIST", Code(EEXIST), "AccessInvalid"},
      {"EBADF", Code(EBADF), "AccessInvalid"},
      {"EISDIR", Code(EISDIR), "AccessInvalid"},
      {"EMFILE", Code(EMFILE), "AccessInvalid"},
      {"ENAMETOOLONG", Code(ENAMETOOLONG), "AccessInvalid"},
      {"ENETUNREACH", Code(ENETUNREACH), "AccessInvalid"},
      {"ENOSPC", Code(ENOSPC), "NotEnoughSpace"},
      {"EDEADLK", Code(EDEADLK), "Locked"},
      {"ENOTSUP", Code(ENOTSUP), "NotSupported"},
      {"EOPNOTSUPP", Code(EOPNOTSUPP), "NotSupported"},
      {"EAFNOSUPPORT", Code(EAFNOSUPPORT), "NotSupported"},
      {"ENODEV", Code(ENODEV), "NotSupported"},
      {"EINTR", Code(EINTR), "Unknown"},
      {"bare errno without offset", ENOENT, "Unknown"},
      {"bare access code", 7, "AccessDenied"},
      {"bare space code", 28, "NotEnoughSpace"},
      {"framework disk full", -34, "NotEnoughSpace"},
      {"framework file missing", -43, "AccessInvalid"},
      {"framework lock", -45, "Locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare 2 is Unknown while Code(ENOENT) is Missing, so the offset decides how a number is
    // read.
    EXPECT_STREQ(Platform_TranslateError(c.code), c.expected);
  }
}

TEST(PlatformError, OverlappingClassesEachAnswer) {
  // A missing file is also access-invalid, and -34 is both locked and out of space. The
  // translation above gives Missing and NotEnoughSpace, so those classes must win over their
  // overlaps there.
  EXPECT_TRUE(Platform_ErrorMissing(Code(ENOENT)));
  EXPECT_TRUE(Platform_ErrorAccessInvalid(Code(ENOENT)));
  EXPECT_TRUE(Platform_ErrorAlreadyExists(Code(EEXIST)));
  EXPECT_TRUE(Platform_ErrorAccessInvalid(Code(EEXIST)));
  EXPECT_FALSE(Platform_ErrorAlreadyExists(Code(ENOENT)));
  EXPECT_TRUE(Platform_ErrorLocked(-34));
  EXPECT_TRUE(Platform_ErrorNotEnoughSpace(-34));
}

TEST(PlatformError, LastErrorCarriesTheOffset) {
  errno = 0;
  // Success stays 0 and gets no offset; the socket variant below returns errno without one.
  EXPECT_EQ(Platform_GetLastError(), 0);
  errno = EACCES;
  EXPECT_EQ(Platform_GetLastError(), Code(EACCES));
  EXPECT_EQ(Platform_GetLastSocketError(), EACCES);
}

}  // namespace
