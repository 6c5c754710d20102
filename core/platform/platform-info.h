// Facts about the machine, the operating system, the user and the
// environment. An answer that cannot be produced is an empty text, 0 or
// false; null output pointers are fatal.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

// Operating system: "linux", VERSION_ID and NAME of os-release.
const char* Platform_GetShortName();
std::string Platform_GetVersion();
std::string Platform_GetName();
// 64 for 64-bit machines (x86_64, aarch64, arm64), else 32; false only when
// uname fails.
bool Platform_GetSystemBitness(int* bitness);
// Empty on this platform.
std::string Platform_GetDirectXVersion();
std::string Platform_GetOpenGLVersion();

// Hardware.
// A stable id of this machine for this application, derived from the
// machine id (never the raw machine id), as an upper-case UUID text.
std::string Platform_GetMachineId();
std::string Platform_GetCPUDescription();
// The description cut before its first blank or "("; empty without either.
std::string Platform_GetCPUVendor();
// MHz; true with 0 where the system reports no frequency.
bool Platform_GetCPUSpeed(int* megahertz);
bool Platform_GetCPUCount(int* count);
// The processors this process may run on (its affinity; at least 1, at
// most the count online where the system tells no affinity).
int Platform_GetUsableCPUCount();
bool Platform_GetSystemMemory(int64_t* bytes);
int Platform_GetPageSize();
// The index-th display device (from 0) in /sys/class/drm order.
std::string Platform_GetVideoCardType(int index);
bool Platform_GetVideoCardMemory(int index, int64_t* bytes);
// The backing file of the loop device holding the path's file system; empty
// when there is none.
std::string Platform_GetDiskImageFromPath(const char* path);

// User.
// The login name of the user the process runs as.
std::string Platform_GetUserName();
// ISO 639 language and ISO 3166 country of the user's locale (LC_ALL,
// LC_MESSAGES, LANG, then the system's default locale).
std::string Platform_GetUserLang();
std::string Platform_GetUserCountry();
// "dark" when the desktop prefers a dark colour scheme, else "light".
std::string Platform_GetSystemTheme();
// The real or the effective user is root (replaceable for tests).
bool Platform_IsElevated();
using PlatformElevatedHook = bool (*)();
// Installs a non-null hook and returns the previous one.
PlatformElevatedHook Platform_SetElevatedOverride(PlatformElevatedHook hook);
bool Platform_IsDebuggerPresent();
// Adds kDebugFlagDebugFile | kDebugFlagVerboseAll to `*flags` and answers
// true when Control or Super is held down (X11, only with DISPLAY set).
bool Platform_GetDebugFlagsFromKey(int* flags);

// Environment. Setting and removing take the environment lock exclusively;
// reading and the launches' hand-over of `environ` take it shared, so that a
// variable set while other threads read or launch cannot pull the strings
// from under them (plain getenv elsewhere stays outside the lock).
std::shared_mutex& Platform_EnvironmentLock();
std::string Platform_GetEnvironmentVariable(const char* name);
bool Platform_SetEnvironmentVariable(const char* name, const char* value);
bool Platform_UnsetEnvironmentVariable(const char* name);
