// Special directories, the home, temporary and working directories.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-dirs.h"
#include "core/posix/platform-posix.h"

const PlatformSpecialPathName kPlatformSpecialPathNames[27] = {
    {"adminTemp", 9, kSpecialPathAdminTemp},
    {"commonAppData", 13, kSpecialPathCommonAppData},
    {"commonDesktop", 13, kSpecialPathCommonDesktop},
    {"commonStartMenu", 15, kSpecialPathCommonStartMenu},
    {"moduleAppDirectory", 18, kSpecialPathModuleAppDirectory},
    {"moduleAppPath", 13, kSpecialPathModuleAppPath},
    {"moduleDirectory", 15, kSpecialPathModuleDirectory},
    {"moduleDllDirectory", 18, kSpecialPathModuleDllDirectory},
    {"moduleDllPath", 13, kSpecialPathModuleDllPath},
    {"modulePath", 10, kSpecialPathModulePath},
    {"pipePath", 8, kSpecialPathPipePath},
    {"programFiles", 12, kSpecialPathProgramFiles},
    {"programFiles32", 14, kSpecialPathProgramFiles32},
    {"programFiles64", 14, kSpecialPathProgramFiles64},
    {"systemDirectory", 15, kSpecialPathSystemDirectory},
    {"systemDirectory64", 17, kSpecialPathSystemDirectory64},
    {"systemDrive", 11, kSpecialPathSystemDrive},
    {"temp", 4, kSpecialPathTemp},
    {"userAppData", 11, kSpecialPathUserAppData},
    {"userAppDataLow", 14, kSpecialPathUserAppDataLow},
    {"userAppDataRoaming", 18, kSpecialPathUserAppDataRoaming},
    {"userDesktop", 11, kSpecialPathUserDesktop},
    {"userDocuments", 13, kSpecialPathUserDocuments},
    {"userDownloads", 13, kSpecialPathUserDownloads},
    {"userHome", 8, kSpecialPathUserHome},
    {"userStartMenu", 13, kSpecialPathUserStartMenu},
    {"workingDirectory", 16, kSpecialPathWorkingDirectory},
};

namespace {

using core::platform::MainBundlePath;
using core::platform::MainProgramHandle;
using core::platform::XdgBaseDirectory;
using core::platform::XdgUserDirectory;

std::string UserData() { return XdgBaseDirectory("XDG_DATA_HOME", ".local/share"); }

// The Linux answer of each id. Every directory, "userHome" included, belongs
// to the user the process runs as: root's own for an elevated process.
//   1  userStartMenu       $XDG_DATA_HOME/applications/ (~/.local/share/applications/)
//   2  commonStartMenu     /usr/share/applications/
//   3-5 programFiles*      /opt/
//   6  userHome            Platform_GetUserHome
//   7  userDocuments       XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents/
//   8  userDesktop         XDG_DESKTOP_DIR, else ~/Desktop/
//   9  commonDesktop       as userDesktop
//   10 userAppData         $XDG_DATA_HOME/ (~/.local/share/)
//   11 userAppDataRoaming  as userAppData
//   12 commonAppData       /var/lib/
//   13 temp                Platform_GetTempDirectory
//   24 pipePath            Platform_GetPipeDirectory
//   14 adminTemp           /run/
//   15-16 systemDirectory*  /usr/lib/
//   17 systemDrive         empty: no drives
//   18 modulePath          the main executable
//   19 moduleDirectory     its directory
//   20 moduleAppPath       the directory the main executable sits in, no "/"
//   21 moduleAppDirectory  the same with "/"
//   22 moduleDllPath       the image holding the platform code
//   23 moduleDllDirectory  its directory
//   25 workingDirectory    Platform_GetCurrentDirectory
//   26 userDownloads       XDG_DOWNLOAD_DIR, else ~/Downloads/
//   27 userAppDataLow      as userAppData
std::string SpecialPath(int id) {
  switch (id) {
    case kSpecialPathUserStartMenu: {
      const std::string data = UserData();
      return data.empty() ? data : data + "applications/";
    }
    case kSpecialPathCommonStartMenu: return "/usr/share/applications/";
    case kSpecialPathProgramFiles:
    case kSpecialPathProgramFiles32:
    case kSpecialPathProgramFiles64: return "/opt/";
    case kSpecialPathUserHome: return Platform_GetUserHome();
    case kSpecialPathUserDocuments: return XdgUserDirectory("XDG_DOCUMENTS_DIR", "Documents");
    case kSpecialPathUserDesktop:
    case kSpecialPathCommonDesktop: return XdgUserDirectory("XDG_DESKTOP_DIR", "Desktop");
    case kSpecialPathUserAppData:
    case kSpecialPathUserAppDataRoaming:
    case kSpecialPathUserAppDataLow: return UserData();
    case kSpecialPathCommonAppData: return "/var/lib/";
    case kSpecialPathTemp: return Platform_GetTempDirectory();
    case kSpecialPathPipePath: return Platform_GetPipeDirectory();
    case kSpecialPathAdminTemp: return "/run/";
    case kSpecialPathSystemDirectory:
    case kSpecialPathSystemDirectory64: return "/usr/lib/";
    case kSpecialPathSystemDrive: return {};
    case kSpecialPathModulePath: return Platform_GetModuleFilename(nullptr);
    case kSpecialPathModuleDirectory: return Platform_GetModuleDirectory(nullptr);
    case kSpecialPathModuleAppPath: return MainBundlePath();
    case kSpecialPathModuleAppDirectory: {
      const std::string path = MainBundlePath();
      return path.empty() ? path : path + "/";
    }
    case kSpecialPathModuleDllPath: return Platform_GetModuleFilename(MainProgramHandle());
    case kSpecialPathModuleDllDirectory: return Platform_GetModuleDirectory(MainProgramHandle());
    case kSpecialPathWorkingDirectory: return Platform_GetCurrentDirectory();
    case kSpecialPathUserDownloads: return XdgUserDirectory("XDG_DOWNLOAD_DIR", "Downloads");
    default: DEBUG_ABORT("Unsupported directory [type: %d]", id);
  }
}

}  // namespace

namespace {

bool SystemConsoleUser(uid_t* uid) {
  if (const auto session_user = core::platform::LogindConsoleUser()) {
    *uid = *session_user;
    return true;
  }
  // An elevated process acts for the user who elevated it.
  if (const char* name = getenv("SUDO_USER"); name != nullptr && *name != '\0') {
    if (const auto id = core::platform::UserIdByName(name)) {
      *uid = *id;
      return true;
    }
  }
  if (const char* text = getenv("PKEXEC_UID"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long id = strtoul(text, &end, 10);
    if (errno == 0 && *end == '\0') {
      *uid = static_cast<uid_t>(id);
      return true;
    }
  }
  return false;
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

// The user at the seat is not who writes: another user's processes (an ssh
// login, a switched-away session, a worker elevated to root) would put
// their files where the seat's user can read and redirect them.
std::string SystemUserHome() {
  const std::string home = core::platform::ProcessUserHome();
  return home.size() > 1 ? home : std::string();
}

// /tmp and $TMPDIR are shared: a workflow's downloads and unpacked files go
// to a folder of the user's own below them.
std::string SystemTempDirectory() {
  const std::string base = core::platform::EnvironmentDirectory("TMPDIR");
  if (!base.empty()) {
    std::string folder = core::platform::PrivateFolderBelow(base);
    if (!folder.empty()) return folder;
  }
  return core::platform::PrivateFolderBelow("/tmp/");
}

PlatformConsoleUserHook g_console_user = SystemConsoleUser;
PlatformDirectoryHook g_user_home = SystemUserHome;
PlatformDirectoryHook g_temp_directory = SystemTempDirectory;

template <typename Hook>
Hook Replace(Hook* slot, Hook hook) {
  const Hook previous = *slot;
  if (hook != nullptr) *slot = hook;
  return previous;
}

}  // namespace

std::string Platform_GetSpecialPath(int id) { return SpecialPath(id); }

bool Platform_GetConsoleUserId(uid_t* uid) {
  CHECK_POINTER(uid);
  return g_console_user(uid);
}

std::string Platform_GetUserHome() { return g_user_home(); }

std::string Platform_GetTempDirectory() { return g_temp_directory(); }

std::string Platform_GetUserCacheDirectory() { return XdgBaseDirectory("XDG_CACHE_HOME", ".cache"); }

std::string Platform_GetCurrentDirectory() {
  std::string buffer(1024, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(strlen(buffer.c_str()));
  return WithSlash(buffer);
}

PlatformConsoleUserHook Platform_SetConsoleUserOverride(PlatformConsoleUserHook hook) {
  return Replace(&g_console_user, hook);
}

PlatformDirectoryHook Platform_SetUserHomeOverride(PlatformDirectoryHook hook) { return Replace(&g_user_home, hook); }

PlatformDirectoryHook Platform_SetTempDirectoryOverride(PlatformDirectoryHook hook) {
  return Replace(&g_temp_directory, hook);
}
