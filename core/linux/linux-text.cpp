// Reading small system files and parsing their text formats.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/linux/platform-linux.h"

namespace core::platform {
namespace {

// Returns a view into the same text, so it is valid as long as the original. '\r' goes at the end
// only, where CRLF files leave it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Calls `visit` with each line until it answers true.
template <typename Visit>
void ForEachLine(std::string_view content, Visit visit) {
  // A last line without '\n' is still visited, and a final '\n' does not produce an extra empty
  // line. Empty lines in between are passed on.
  while (!content.empty()) {
    const size_t end = content.find('\n');
    if (visit(content.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    content.remove_prefix(end + 1);
  }
}

// Locale parts end at the codeset ('.') or the modifier ('@').
std::string_view WithoutCodeset(std::string_view locale) { return locale.substr(0, locale.find_first_of(".@")); }

// Checks the form, not whether the country exists: "US" and "419" pass, "us" does not.
bool IsCountryCode(std::string_view text) {
  if (text.size() != 2 && text.size() != 3) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// "10de" gives 0x10de, or 4318. ~0u marks a character that is not a hex digit; the four digits
// callers pass reach at most 0xffff, so the two cannot be confused. Empty text gives 0.
unsigned ParseHex(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
    else return ~0u;
  }
  return value;
}

}  // namespace

// Reads until the end instead of asking for the size, which files in /proc report as 0. A file
// that cannot be opened looks like an empty one, and a read error keeps what was read so far.
std::string ReadTextFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    content.append(buffer, static_cast<size_t>(length));
  }
  ::close(fd);
  return content;
}

std::string ReadFirstLine(const char* path) {
  std::string content = ReadTextFile(path);
  content.resize(content.find('\n') == std::string::npos ? content.size() : content.find('\n'));
  return content;
}

std::string ReadLinkText(const char* path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path, target.data(), target.size());
    if (length < 0) return {};
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may be cut, so a 256-byte one is read again with 512; a shorter one is complete.
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The first line that starts with the key and "=" wins, so `LANG="de_DE.UTF-8"` gives de_DE.UTF-8.
// A line with "export" in front does not match, and variables in the value are not expanded.
std::string ShellAssignmentValue(std::string_view content, std::string_view key) {
  std::string value;
  ForEachLine(content, [&](std::string_view line) {
    line = Trim(line);
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") return false;
    std::string_view raw = line.substr(key.size() + 1);
    const char quote = !raw.empty() && (raw.front() == '"' || raw.front() == '\'') ? raw.front() : '\0';
    if (quote != '\0') {
      raw.remove_prefix(1);
      if (!raw.empty() && raw.back() == quote) raw.remove_suffix(1);
    }
    for (size_t i = 0; i < raw.size(); ++i) {
      // As in the shell, a backslash inside single quotes is an ordinary character; elsewhere it
      // is dropped and the next character is taken as it is.
      if (quote != '\'' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    return true;
  });
  return value;
}

// Returns the first match, which is the first processor when the file lists several. Trimming the
// key removes the tabs that pad it before the colon; further colons stay in the value.
std::string CpuInfoValue(std::string_view content, std::string_view key) {
  std::string value;
  ForEachLine(content, [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != key) return false;
    value = Trim(line.substr(colon + 1));
    return true;
  });
  return value;
}

// "de_DE.UTF-8" gives "de", and a locale without '_' is returned whole. "C" and "POSIX" name no
// language; "C.UTF-8" counts as "C" because the codeset is cut first.
std::string LocaleLanguage(std::string_view locale) {
  locale = WithoutCodeset(locale);
  if (locale == "C" || locale == "POSIX") return {};
  return std::string(locale.substr(0, locale.find('_')));
}

// "sr_RS@latin" gives "RS"; "de" has no country and gives empty text.
std::string LocaleCountry(std::string_view locale) {
  locale = WithoutCodeset(locale);
  const size_t underscore = locale.find('_');
  if (underscore == std::string_view::npos) return {};
  const std::string_view country = locale.substr(underscore + 1);
  return IsCountryCode(country) ? std::string(country) : std::string();
}

std::string UserLocale() {
  // This is the POSIX order of precedence for messages, where an empty variable counts as unset.
  // The system files cover a process started without these variables.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
    std::string value = ShellAssignmentValue(ReadTextFile(file), "LANG");
    if (!value.empty()) return value;
  }
  return {};
}

// Relies on the layout of pci.ids: vendors at the line start, their devices after one tab,
// subsystems after two. An unknown vendor gives empty text, an unknown device the vendor's name
// alone.
std::string PciIdsName(std::string_view content, unsigned vendor, unsigned device) {
  std::string vendor_name, device_name;
  bool in_vendor = false;
  ForEachLine(content, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return false;
    if (line[0] != '\t') {
      // The next unindented line ends the vendor's block. Going on would match the same device id
      // under another vendor.
      if (in_vendor) return true;
      in_vendor = line.size() > 6 && ParseHex(line.substr(0, 4)) == vendor;
      if (in_vendor) vendor_name = Trim(line.substr(4));
      return false;
    }
    // The second tab marks a subsystem line, whose ids must not be taken for a device. A length
    // above 7 leaves room for the tab, four digits, two spaces and a name.
    if (in_vendor && line.size() > 7 && line[1] != '\t' && ParseHex(line.substr(1, 4)) == device) {
      device_name = Trim(line.substr(5));
      return true;
    }
    return false;
  });
  if (vendor_name.empty()) return {};
  return device_name.empty() ? vendor_name : vendor_name + " " + device_name;
}

}  // namespace core::platform
