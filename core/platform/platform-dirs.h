// Special directories, module paths, the temporary and working directories,
// the console user and the log directory.
//
// Directory answers end with "/", file answers do not. An answer that cannot
// be produced is an empty string, never an error, except for an unknown
// special-directory id. Nothing is cached.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The special directories, by the ids Platform_GetSpecialPath takes.
enum PlatformSpecialPath {
  kSpecialPathUserStartMenu = 1,
  kSpecialPathCommonStartMenu = 2,
  kSpecialPathProgramFiles = 3,
  kSpecialPathProgramFiles32 = 4,
  kSpecialPathProgramFiles64 = 5,
  kSpecialPathUserHome = 6,
  kSpecialPathUserDocuments = 7,
  kSpecialPathUserDesktop = 8,
  kSpecialPathCommonDesktop = 9,
  kSpecialPathUserAppData = 10,
  kSpecialPathUserAppDataRoaming = 11,
  kSpecialPathCommonAppData = 12,
  kSpecialPathTemp = 13,
  kSpecialPathAdminTemp = 14,
  kSpecialPathSystemDirectory = 15,
  kSpecialPathSystemDirectory64 = 16,
  kSpecialPathSystemDrive = 17,
  kSpecialPathModulePath = 18,
  kSpecialPathModuleDirectory = 19,
  kSpecialPathModuleAppPath = 20,
  kSpecialPathModuleAppDirectory = 21,
  kSpecialPathModuleDllPath = 22,
  kSpecialPathModuleDllDirectory = 23,
  kSpecialPathPipePath = 24,
  kSpecialPathWorkingDirectory = 25,
  kSpecialPathUserDownloads = 26,
  kSpecialPathUserAppDataLow = 27,
};

// One row of the special-path name table (sorted by name in byte order),
// from which the macro expansion builds its key lookup.
struct PlatformSpecialPathName {
  const char* name;
  size_t length;
  int id;
};
extern const PlatformSpecialPathName kPlatformSpecialPathNames[27];

// The answer for `id`; any other id is fatal ("Unsupported directory
// [type: %d]").
std::string Platform_GetSpecialPath(int id);

// The user at the console: the active user session of seat0 (logind), else
// the user who ran an elevation (SUDO_USER, PKEXEC_UID). False when neither
// is known. Only for starting programs in that user's session: nothing is
// written to that user's folders.
bool Platform_GetConsoleUserId(uid_t* uid);
// The home of the user the process runs as (root's for an elevated
// process), with a trailing "/": $HOME, else the user database. A process
// running as root takes $HOME only when root owns it. Never "/" itself,
// empty only when no home is known. Every "~" resolves to it.
std::string Platform_GetUserHome();
// The process user's private temporary folder, with a trailing "/":
// "<base>tarnex-<euid>/" when that is a directory (not a link) of the
// effective user with mode 0700 (made so when missing), else a fresh
// mkdtemp folder below the base kept for the process. The base is $TMPDIR
// (for root only when root owns it), else, or when nothing can be made
// there, "/tmp/". Empty only when no folder can be made. Thread-safe.
std::string Platform_GetTempDirectory();
// The directory of this user's FIFOs: the temporary directory when it is
// private to the effective user (a directory, not a link, of that user with
// mode 0700), else a private folder below it as the temporary directory
// makes one. Empty when none can be made. Thread-safe.
std::string Platform_GetPipeDirectory();
// The user's XDG cache folder ($XDG_CACHE_HOME as Platform_GetUserHome
// takes $HOME, else "~/.cache/"), with a trailing "/"; empty without a home.
std::string Platform_GetUserCacheDirectory();
// The working directory with a trailing "/"; empty when it cannot be read.
std::string Platform_GetCurrentDirectory();

// Module handles are dlopen handles. Null names the main executable; the
// main program handle (dlopen of null) names the image holding this code.
std::string Platform_GetModuleFilename(void* module);
std::string Platform_GetModuleDirectory(void* module);
// Null: the log directory hook's answer. Otherwise the user's application
// data directory plus company and product name of the module, or the
// module's directory when it has no such names.
std::string Platform_GetModuleLogDirectory(void* module);
using PlatformLogDirectoryHook = std::string (*)();
// Installs `hook` when it is not null; always returns the previous hook.
PlatformLogDirectoryHook Platform_SetAppLogDirectoryOverride(PlatformLogDirectoryHook hook);
// The name of this build's distribution, such as "linuxx64".
const char* Platform_GetModuleDistribution();

// Replaceable answers, for tests and for roles that know better. Each
// setter installs a non-null function and returns the one it replaced;
// handing that back restores the earlier answer.
using PlatformConsoleUserHook = bool (*)(uid_t* uid);
PlatformConsoleUserHook Platform_SetConsoleUserOverride(PlatformConsoleUserHook hook);
using PlatformDirectoryHook = std::string (*)();
PlatformDirectoryHook Platform_SetUserHomeOverride(PlatformDirectoryHook hook);
PlatformDirectoryHook Platform_SetTempDirectoryOverride(PlatformDirectoryHook hook);
