/*
 * Sorts error codes into classes and gives them short names. One int carries two kinds of code:
 * errno values raised by kPlatformErrnoBase, as Platform_GetLastError makes them, and bare
 * numbers. The class tests look a code up in constant tables through Matches, and
 * Platform_TranslateError tries a list of tests until one accepts.
 */
#include "core/platform/platform-error.h"

#include <cerrno>
#include <initializer_list>

namespace {

// A class is a list of errno names plus the bare codes that belong to it
// (framework statuses and two historic plain values).
struct ErrorClass {
  std::initializer_list<int> errnos;
  std::initializer_list<int> codes;
};

// Bare codes are compared as they stand, errno entries with the base added: ENOENT, which is 2,
// matches as kPlatformErrnoBase + 2.
bool Matches(const ErrorClass& error_class, int code) {
  for (int value : error_class.codes)
    if (code == value) return true;
  for (int value : error_class.errnos)
    if (code == kPlatformErrnoBase + value) return true;
  return false;
}

const ErrorClass kMissing = {{ENOENT, ESRCH}, {}};
const ErrorClass kAccessDenied = {{EPERM, EACCES, EBUSY, EROFS, EAGAIN}, {7, -61, -54}};
const ErrorClass kAccessInvalid = {
    {ENOENT, EBADF, EEXIST, EISDIR, ENFILE, EMFILE, EFBIG, ESPIPE, EMLINK, ENETDOWN, ENETUNREACH, ENAMETOOLONG},
    {-23, -37, -38, -42, -43, -120, -925, -1301, -1407, -1410}};
// Classes may overlap: -34 and -1425 stand both here and in kLocked, so such a code passes both
// tests.
const ErrorClass kNotEnoughSpace = {{ENOSPC, EDQUOT}, {28, -33, -34, -1425, -1429}};
const ErrorClass kLocked = {{EDEADLK}, {-34, -45, -46, -1425}};
const ErrorClass kNotSupported = {
    {ENODEV, EPROTONOSUPPORT, ESOCKTNOSUPPORT, ENOTSUP, EPFNOSUPPORT, EAFNOSUPPORT, EOPNOTSUPP},
    {-1424, -1426, -1858, -2405}};
const ErrorClass kAlreadyExists = {{EEXIST}, {}};
const ErrorClass kPermanent = {{ENAMETOOLONG, ENOTDIR, EISDIR, ELOOP, EINVAL}, {}};

}  // namespace

// Zero is kept without the base so that Platform_ErrorNone still recognises it.
int Platform_GetLastError() { return errno == 0 ? 0 : errno + kPlatformErrnoBase; }

int Platform_GetLastSocketError() { return errno; }

bool Platform_ErrorNone(int code) { return code == 0; }
bool Platform_ErrorMissing(int code) { return Matches(kMissing, code); }
bool Platform_ErrorAccessDenied(int code) { return Matches(kAccessDenied, code); }
bool Platform_ErrorAccessInvalid(int code) { return Matches(kAccessInvalid, code); }
bool Platform_ErrorNotEnoughSpace(int code) { return Matches(kNotEnoughSpace, code); }
bool Platform_ErrorLocked(int code) { return Matches(kLocked, code); }
bool Platform_ErrorNotSupported(int code) { return Matches(kNotSupported, code); }
bool Platform_ErrorAlreadyExists(int code) { return Matches(kAlreadyExists, code); }
bool Platform_ErrorPermanent(int code) { return Matches(kPermanent, code); }

const char* Platform_TranslateError(int code) {
  struct Name {
    bool (*test)(int);
    const char* text;
  };
  // The order decides for codes of several classes. ENOENT with the base is in both kMissing and
  // kAccessInvalid and comes out as "Missing"; -34 gives "NotEnoughSpace", not "Locked".
  static const Name kNames[] = {
      {Platform_ErrorNone, "None"},
      {Platform_ErrorMissing, "Missing"},
      {Platform_ErrorAccessDenied, "AccessDenied"},
      {Platform_ErrorAccessInvalid, "AccessInvalid"},
      {Platform_ErrorNotEnoughSpace, "NotEnoughSpace"},
      {Platform_ErrorLocked, "Locked"},
      {Platform_ErrorNotSupported, "NotSupported"},
  };
  for (const Name& name : kNames)
    if (name.test(code)) return name.text;
  return "Unknown";
}
