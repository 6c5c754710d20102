// Expansion keys of platform and system values.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/expand/key-provider.h"
#include "core/text/str.h"

namespace core::expand {
namespace {

// The special-directory id of `key`, or 0.
int SpecialPathId(std::string_view key) {
  using NameMap = std::unordered_map<std::string_view, int, StringCaseHash, StringCaseEqualTo>;
  // Built once, on the first call, and never freed, so it stays usable while other statics are
  // destroyed. The keys are views into the rows of kPlatformSpecialPathNames, not copies. If two
  // rows have names the map holds equal, emplace keeps the first.
  static const NameMap* const names = [] {
    auto* map = new NameMap();
    map->max_load_factor(1.0f);
    for (const PlatformSpecialPathName& row : kPlatformSpecialPathNames) {
      map->emplace(std::string_view(row.name, row.length), row.id);
    }
    return map;
  }();
  const auto found = names->find(key);
  return found == names->end() ? 0 : found->second;
}

// The main executable's file name: after its last '/', then its last '\'.
std::string ModuleFileName() {
  std::string path = Platform_GetSpecialPath(kSpecialPathModulePath);
  // Cutting at '/' first and '\' second turns "/opt/app/tool" into "tool" and "/opt/a\b" into "b".
  // A path that ends in a separator becomes empty, which WriteModuleFileName refuses.
  for (const char separator : {'/', '\\'}) {
    if (const size_t cut = path.rfind(separator); cut != std::string::npos) path.erase(0, cut + 1);
  }
  return path;
}

// Passes the outcome of a platform query on as the provider's answer. A failed query writes
// nothing and leaves the key to the next provider, instead of showing a meaningless 0.
bool WriteIf(bool ok, int64_t value, std::ostream& out) {
  if (ok) out << value;
  return ok;
}

// Memory sizes (devices 0, 1 ... up to the first that fails) or their types.
void WriteVideoCardList(bool types, std::ostream& out) {
  int64_t bytes = 0;
  // The memory query drives the loop even when types are wanted, since its failure is what marks
  // the end of the devices. If device 0 already fails, the list is empty, yet the callers still
  // report the key as answered.
  for (int index = 0; Platform_GetVideoCardMemory(index, &bytes); ++index) {
    if (index > 0) out << ',';
    if (types) {
      out << Platform_GetVideoCardType(index);
    } else {
      out << bytes;
    }
  }
}

// Keys that need a non-empty argument.
bool ExpandWithArgument(std::string_view key, const char* argument, std::ostream& out) {
  if (KeyIs(key, "diskSpace")) {
    out << Platform_GetFreeDiskSpace(argument);
    return true;
  }
  if (KeyIs(key, "diskImage")) {
    const std::string image = Platform_GetDiskImageFromPath(argument);
    // An empty result refuses the key, so a fallback given in the macro can still apply.
    if (image.empty()) return false;
    out << image;
    return true;
  }
  if (KeyIs(key, "directXVersion")) {
    out << Platform_GetDirectXVersion();
    return true;
  }
  if (KeyIs(key, "env")) {
    std::string_view rest(argument);
    // The argument is a variable name, optionally followed by a default. When no part can be split
    // off, the whole argument is the name.
    const std::optional<std::string_view> name = NextPart(&rest);
    const std::string value = Platform_GetEnvironmentVariable(std::string(name.value_or(rest)).c_str());
    // An unset variable and an empty one are treated alike: both lead to the default, or to a
    // refusal when none was given. An empty default still answers the key, with empty text.
    if (!value.empty()) {
      out << value;
      return true;
    }
    if (!name) return false;
    out << rest;
    return true;
  }
  return false;
}

// The module's file name; with `title` its last extension goes.
bool WriteModuleFileName(bool title, std::ostream& out) {
  std::string name = ModuleFileName();
  if (name.empty()) return false;
  if (title) {
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A name ending in a dot, such as
    // "tool.", keeps it, because nothing follows the dot.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) name.resize(dot);
  }
  out << name;
  return true;
}

// Always answers the key, even when the value is empty text. Rows that must be able to refuse use
// WriteIf or their own check instead.
template <typename Value>
bool WriteText(Value value, std::ostream& out) {
  out << value;
  return true;
}

// One key without argument: its name (or name prefix) and its writer.
struct KeyWriter {
  const char* name;
  // True compares with KeyStartsWith, so a longer key that begins with the name matches as well;
  // false needs the whole key to match through KeyIs.
  bool prefix;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  bool (*write)(std::ostream& out);
};

// The architecture the modules of this build are made for.
#if defined(__aarch64__) || defined(__arm__)
constexpr const char* kModuleArch = "arm";
#else
// 32-bit and 64-bit ARM share the value "arm"; moduleBitness, taken from the pointer size, tells
// them apart.
constexpr const char* kModuleArch = "x64";
#endif

// ExpandWithoutArgument scans this from the top and the first match decides. A new key that begins
// with "moduleArch" or "moduleDist" must therefore stand above those prefix rows, or it is never
// reached.
constexpr KeyWriter kKeyWriters[] = {
    // Modules here are plain shared objects: no bundle suffix, "lib*.so".
    {.name = "bundleSuffix", .prefix = false, .write = [](std::ostream& out) { return WriteText("", out); }},
    {.name = "cpuCount",
     .prefix = false,
     .write = [](std::ostream& out) {
       int count = 0;
       // The query runs in its own statement because the order in which call arguments are
       // evaluated is unspecified: nested inside the WriteIf call, count could be read before it
       // is filled. The other rows with an output variable follow the same pattern.
       const bool ok = Platform_GetCPUCount(&count);
       return WriteIf(ok, count, out);
     }},
    {.name = "cpuSpeed",
     .prefix = false,
     .write = [](std::ostream& out) {
       int megahertz = 0;
       const bool ok = Platform_GetCPUSpeed(&megahertz);
       return WriteIf(ok, megahertz, out);
     }},
    {.name = "cpuDescription", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetCPUDescription(), out); }},
    {.name = "cpuVendor", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetCPUVendor(), out); }},
    {.name = "libraryPrefix", .prefix = false, .write = [](std::ostream& out) { return WriteText("lib", out); }},
    {.name = "libraryExtension", .prefix = false, .write = [](std::ostream& out) { return WriteText("so", out); }},
    {.name = "moduleBitness", .prefix = false, .write = [](std::ostream& out) { return WriteText(sizeof(void*) * 8, out); }},
    {.name = "moduleFileName", .prefix = false, .write = [](std::ostream& out) { return WriteModuleFileName(false, out); }},
    {.name = "moduleFileTitle", .prefix = false, .write = [](std::ostream& out) { return WriteModuleFileName(true, out); }},
    {.name = "moduleLogDirectory",
     .prefix = false,
     .write = [](std::ostream& out) { return WriteText(Platform_GetModuleLogDirectory(nullptr), out); }},
    {.name = "moduleArch", .prefix = true, .write = [](std::ostream& out) { return WriteText(kModuleArch, out); }},
    {.name = "moduleDist", .prefix = true, .write = [](std::ostream& out) { return WriteText(Platform_GetModuleDistribution(), out); }},
    {.name = "moduleElevated", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_IsElevated() ? "1" : "0", out); }},
    {.name = "openGLVersion", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetOpenGLVersion(), out); }},
    {.name = "processId", .prefix = false, .write = [](std::ostream& out) { return WriteText(getpid(), out); }},
    {.name = "systemName", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetName(), out); }},
    {.name = "systemShortName", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetShortName(), out); }},
    {.name = "systemVersion", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetVersion(), out); }},
    {.name = "systemBitness",
     .prefix = false,
     .write = [](std::ostream& out) {
       int bitness = 0;
       const bool ok = Platform_GetSystemBitness(&bitness);
       return WriteIf(ok, bitness, out);
     }},
    {.name = "systemMemory",
     .prefix = false,
     .write = [](std::ostream& out) {
       int64_t bytes = 0;
       const bool ok = Platform_GetSystemMemory(&bytes);
       return WriteIf(ok, bytes, out);
     }},
    {.name = "toolSuffix", .prefix = false, .write = [](std::ostream&) { return true; }},
    {.name = "userName", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetUserName(), out); }},
    {.name = "userISO639LangName", .prefix = false, .write = [](std::ostream& out) { return WriteText(Platform_GetUserLang(), out); }},
    {.name = "userISO3166CountryName",
     .prefix = false,
     .write = [](std::ostream& out) { return WriteText(Platform_GetUserCountry(), out); }},
    {.name = "videoCardMemoryList",
     .prefix = false,
     .write = [](std::ostream& out) {
       WriteVideoCardList(false, out);
       return true;
     }},
    {.name = "videoCardTypeList",
     .prefix = false,
     .write = [](std::ostream& out) {
       WriteVideoCardList(true, out);
       return true;
     }},
};

bool ExpandWithoutArgument(std::string_view key, std::ostream& out) {
  // Special-directory names come before the table, so a name present in both gives the path. Id 0
  // means "not found", so a row with that id could not be reached. A known directory whose path is
  // empty refuses the key without trying the table.
  if (const int id = SpecialPathId(key); id != 0) {
    const std::string path = Platform_GetSpecialPath(id);
    if (path.empty()) return false;
    out << path;
    return true;
  }
  for (const KeyWriter& row : kKeyWriters) {
    if (row.prefix ? KeyStartsWith(key, row.name) : KeyIs(key, row.name)) return row.write(out);
  }
  return false;
}

// Keys whose argument is an optional device index.
bool ExpandVideoCard(std::string_view key, const char* argument, std::ostream& out) {
  // Parsed before the key is compared, so this also runs on arguments meant for other keys; the
  // number is used only by the two keys below.
  const int index = static_cast<int>(ReadInt64(argument));
  if (KeyIs(key, "videoCardType")) {
    out << Platform_GetVideoCardType(index);
    return true;
  }
  if (KeyIs(key, "videoCardMemory")) {
    int64_t bytes = 0;
    const bool ok = Platform_GetVideoCardMemory(index, &bytes);
    return WriteIf(ok, bytes, out);
  }
  return false;
}

}  // namespace

// Null becomes "" first, because the helpers read the argument without a check. Video card keys
// are tried before the split since they work with and without an argument. After that an argument
// decides the group: "env" without one and "cpuCount" with one both go unanswered here.
bool ExpandPlatform(const char* key, const char* argument, std::ostream& out) {
  if (argument == nullptr) argument = "";
  const std::string_view name(key);
  if (ExpandVideoCard(name, argument, out)) return true;
  if (*argument != '\0') return ExpandWithArgument(name, argument, out);
  return ExpandWithoutArgument(name, out);
}

}  // namespace core::expand
