// System requests of the desktop: restart through logind, shortcuts as
// freedesktop desktop entries.
#include "core/desktop/system.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/desktop/bus.h"
#include "core/files/file-replace.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-launch.h"
#include "core/runtime/cmdline.h"
#include "core/streams/stream.h"

namespace {

constexpr int kCallTimeoutMilliseconds = 5000;
constexpr std::string_view kEntryHeader = "[Desktop Entry]";

// A desktop entry is read line by line, so a newline inside a value would start a new key. The
// cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and thus as control
// characters.
bool HasControl(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// One file-name component: not empty, no separator, not "." or "..".
bool IsComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControl(name);
}

// A value of the "string" level: the backslash is the escape character.
std::string StringLevel(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One Exec argument: always double-quoted, with '"', '`', '$' and '\\'
// escaped inside the quotes and "%" doubled; the string level comes on top.
std::string ExecArgument(std::string_view argument) {
  // Two levels of escaping add up: a$b becomes "a\$b" inside the quotes and "a\\$b" in the file,
  // and a single backslash ends up as four. A percent sign is doubled because Exec uses it to
  // start field codes, so 100% is written as "100%%".
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return StringLevel(quoted);
}

std::string EntryPath(const char* folder, const char* name) {
  // A null or empty folder means the user's desktop. Folder /tmp/a and name x give
  // /tmp/a/x.desktop, with or without a slash at the folder's end. Creating and removing both
  // build the path here, so they agree on the file.
  std::string directory = folder != nullptr && *folder != '\0' ? folder : Platform_GetSpecialPath(kSpecialPathUserDesktop);
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + name + ".desktop";
}

}  // namespace

bool Platform_Reboot() {
  GDBusConnection* bus = Desktop_GetBus(false);
  if (bus == nullptr) return false;
  // FALSE asks logind not to prompt the user for authorization. A refusal or a time-out gives a
  // null reply, which is reported as failure.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Reboot", g_variant_new("(b)", FALSE),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr,
                                                nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool Platform_EnablePrivilege(int) { return true; }

bool Platform_CreateShortcut(const char* program, const char* arguments, int, const char* folder, const char* name,
                             const char* icon_file, bool run_as_admin) {
  // The name becomes part of a path, so a separator in it would lead out of the folder.
  if (program == nullptr || name == nullptr || !IsComponent(name) || *program == '\0') return false;
  const std::string_view icon = icon_file != nullptr ? icon_file : "";
  const std::string_view rest = arguments != nullptr ? arguments : "";
  if (HasControl(program) || HasControl(icon) || HasControl(rest)) return false;
  std::string exec;
  // The elevator becomes the command and the program its first argument. Without an elevator the
  // call fails instead of leaving a shortcut that starts the program unelevated.
  if (run_as_admin) {
    const std::string elevator = Platform_GetElevator();
    if (elevator.empty()) return false;
    exec = ExecArgument(elevator) + " ";
  }
  exec += ExecArgument(program);
  const std::string argument_text(rest);
  // Each field is quoted on its own, since quoting the whole text would hand the program a single
  // argument: the fields -a and b are written as "-a" "b".
  const int count = CommandLine_GetFieldCount(argument_text.c_str());
  for (int index = 0; index < count; ++index)
    if (const std::optional<std::string> field = CommandLine_GetField(argument_text.c_str(), index))
      exec += " " + ExecArgument(*field);
  // The header has to come first, because Platform_RemoveShortcut recognizes an entry by its
  // opening bytes.
  std::string entry = std::string(kEntryHeader) + "\nType=Application\nName=" + StringLevel(name) + "\nExec=" + exec + "\n";
  if (!icon.empty()) entry += "Icon=" + StringLevel(icon) + "\n";
  const std::string path = EntryPath(folder, name);
  const bool written = File_Replace(path.c_str(), [&entry](Stream* stream) {
    int done = 0;
    return Stream_Write(stream, entry.data(), static_cast<int>(entry.size()), &done) &&
           done == static_cast<int>(entry.size());
  });
  // A failed chmod also returns false, though the entry is already written by then.
  return written && chmod(path.c_str(), 0755) == 0;
}

bool Platform_RemoveShortcut(const char* folder, const char* name) {
  if (name == nullptr || !IsComponent(name)) return false;
  const std::string path = EntryPath(folder, name);
  // O_NOFOLLOW refuses a symbolic link in the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the type is checked.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return false;
  struct stat info = {};
  char head[kEntryHeader.size()] = {};
  // Only a regular file that starts with the 15 header bytes is deleted; a shorter file gives a
  // short read and stays.
  const bool entry = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                     read(descriptor, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                     std::string_view(head, sizeof head) == kEntryHeader;
  close(descriptor);
  return entry && unlink(path.c_str()) == 0;
}
