// Helpers shared by the Linux platform sources, and the text parsers behind
// them (exposed so that tests can feed them fixture files).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::platform {

// The whole content of a small file (procfs and sysfs report no size);
// empty when it cannot be read.
std::string ReadTextFile(const char* path);
// The file's first line without its line break.
std::string ReadFirstLine(const char* path);
// The target text of a symbolic link, whatever its length; empty on failure
// (errno tells why).
std::string ReadLinkText(const char* path);

// The attribute bits of a status taken without following links, for the
// entry named `name` (its last path component).
int FileAttributes(const struct stat& status, std::string_view name);
// The birth time where the file system records it, else the modification
// time; links are not followed. False when the status cannot be read.
bool FileTimes(const char* path, time_t* creation, time_t* access, time_t* modification);

// Home directory of a user from the user database; empty when unknown.
std::string UserHomeById(uid_t uid);
std::string UserNameById(uid_t uid);
std::optional<uid_t> UserIdByName(const char* name);
std::optional<gid_t> GroupIdByName(const char* name);
// The home of the user the process runs as: $HOME (as EnvironmentDirectory
// takes it) when it is not "/", else the user database; with a trailing "/".
std::string ProcessUserHome();

// $VARIABLE (HOME, TMPDIR, XDG_*_HOME) when it is an absolute path, with a
// trailing "/"; empty otherwise. For a process running as root, only when
// root owns the nearest existing directory of the path: the answer then has
// that part resolved to the real folders (links followed once, here), so
// that no link of another user's can later turn it elsewhere.
std::string EnvironmentDirectory(const char* variable);
// EnvironmentDirectory of VARIABLE, else the process user's home plus the
// fallback (".local/share" ...); empty without a home. Trailing "/".
std::string XdgBaseDirectory(const char* variable, const char* fallback_below_home);
// The entry KEY (XDG_DOCUMENTS_DIR ...) of $XDG_CONFIG_HOME/user-dirs.dirs,
// else the home plus the fallback ("Documents" ...). Trailing "/".
std::string XdgUserDirectory(const char* key, const char* fallback_below_home);

// The handle dlopen gives for the main program.
void* MainProgramHandle();
// The directory holding the main executable, without a trailing "/": what
// stands for the application bundle on this platform.
std::string MainBundlePath();

// The ids of the numeric entries of /proc, in directory order.
std::vector<int32_t> ListProcessIds();

// The active user session of seat0 from logind, over the system bus.
std::optional<uid_t> LogindConsoleUser();
// The session variables of a user's graphical session from logind, as
// "NAME=value": XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS (when the bus
// socket exists) and DISPLAY. Empty without a system bus or session.
std::vector<std::string> LogindSessionEnvironment(uid_t uid);

// Value of KEY=VALUE in an os-release or locale.conf text, unquoted and
// unescaped; empty when absent.
std::string ShellAssignmentValue(std::string_view content, std::string_view key);
// An xdg-user-dirs entry (XDG_DOWNLOAD_DIR ...) of user-dirs.dirs content,
// "$HOME" replaced by `home` (no trailing "/"); empty when absent or not an
// absolute path.
std::string UserDirsValue(std::string_view content, std::string_view key, std::string_view home);
// The first "key : value" of /proc/cpuinfo content whose key matches.
std::string CpuInfoValue(std::string_view content, std::string_view key);
// Parts of a locale name such as "en_GB.UTF-8@euro": language "en",
// country "GB"; codeset and modifier are dropped. "C" and "POSIX" have
// neither.
std::string LocaleLanguage(std::string_view locale);
std::string LocaleCountry(std::string_view locale);
// The user's locale: the first of LC_ALL, LC_MESSAGES, LANG that is set,
// else LANG of the system's default locale files.
std::string UserLocale();
// The vendor and device names of a PCI id in pci.ids content, joined by a
// blank; empty when the vendor is unknown.
std::string PciIdsName(std::string_view content, unsigned vendor, unsigned device);

// Display devices under a drm class directory ("/sys/class/drm"): the
// index-th cardN (connectors skipped, in number order).
std::string VideoCardDevice(const char* drm_root, int index);
std::string VideoCardType(const std::string& device, const char* pci_ids_file);
std::optional<int64_t> VideoCardMemory(const std::string& device);

// The backing file of a loop block device, given the /sys/dev/block root
// and the device number; empty for any other device.
std::string LoopBackingFile(const char* sys_dev_block, dev_t device);

}  // namespace core::platform
