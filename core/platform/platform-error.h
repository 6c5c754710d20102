// Error codes of the platform layer and their classes.
//
// One int carries every error in the system: 0 is no error, 100000 plus the
// system error number (errno) is a failed POSIX call, and a negative number
// is a framework status passed on unchanged. The classes overlap; the order
// of Platform_TranslateError decides the name of a code.
#pragma once

// Offset added to errno by Platform_GetLastError.
constexpr int kPlatformErrnoBase = 100000;

// 0 when errno is 0, else errno + kPlatformErrnoBase. Read it on the failing
// thread right after the failing call.
int Platform_GetLastError();
// errno unchanged (the socket layer's convention).
int Platform_GetLastSocketError();

bool Platform_ErrorNone(int code);
bool Platform_ErrorMissing(int code);
bool Platform_ErrorAccessDenied(int code);
bool Platform_ErrorAccessInvalid(int code);
bool Platform_ErrorNotEnoughSpace(int code);
bool Platform_ErrorLocked(int code);
bool Platform_ErrorNotSupported(int code);
bool Platform_ErrorAlreadyExists(int code);
// The request itself is refused: a name too long, a file where a folder
// must be or a folder where a file must be, too many links, an invalid
// argument. Trying the same call again cannot change the answer.
bool Platform_ErrorPermanent(int code);

// The first class that matches, in the order "None", "Missing",
// "AccessDenied", "AccessInvalid", "NotEnoughSpace", "Locked",
// "NotSupported"; else "Unknown". EEXIST translates as "AccessInvalid".
const char* Platform_TranslateError(int code);
