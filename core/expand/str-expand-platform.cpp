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
  for (const char separator : {'/', '\\'}) {
    if (const size_t cut = path.rfind(separator); cut != std::string::npos) path.erase(0, cut + 1);
  }
  return path;
}

bool WriteIf(bool ok, int64_t value, std::ostream& out) {
  if (ok) out << value;
  return ok;
}

// Memory sizes (devices 0, 1 ... up to the first that fails) or their types.
void WriteVideoCardList(bool types, std::ostream& out) {
  int64_t bytes = 0;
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
    const std::optional<std::string_view> name = NextPart(&rest);
    const std::string value = Platform_GetEnvironmentVariable(std::string(name.value_or(rest)).c_str());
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

bool ExpandWithoutArgument(std::string_view key, std::ostream& out) {
  if (const int id = SpecialPathId(key); id != 0) {
    const std::string path = Platform_GetSpecialPath(id);
    if (path.empty()) return false;
    out << path;
    return true;
  }
  if (KeyIs(key, "bundleSuffix")) {
    out << ".app";
  } else if (KeyIs(key, "cpuCount")) {
    int count = 0;
    const bool ok = Platform_GetCPUCount(&count);
    return WriteIf(ok, count, out);
  } else if (KeyIs(key, "cpuSpeed")) {
    int megahertz = 0;
    const bool ok = Platform_GetCPUSpeed(&megahertz);
    return WriteIf(ok, megahertz, out);
  } else if (KeyIs(key, "cpuDescription")) {
    out << Platform_GetCPUDescription();
  } else if (KeyIs(key, "cpuVendor")) {
    out << Platform_GetCPUVendor();
  } else if (KeyIs(key, "libraryPrefix")) {
    out << "lib";
  } else if (KeyIs(key, "libraryExtension")) {
    out << "dylib";
  } else if (KeyIs(key, "moduleBitness")) {
    out << sizeof(void*) * 8;
  } else if (KeyIs(key, "moduleFileName") || KeyIs(key, "moduleFileTitle")) {
    std::string name = ModuleFileName();
    if (name.empty()) return false;
    if (KeyIs(key, "moduleFileTitle")) {
      if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) name.resize(dot);
    }
    out << name;
  } else if (KeyIs(key, "moduleLogDirectory")) {
    out << Platform_GetModuleLogDirectory(nullptr);
  } else if (KeyStartsWith(key, "moduleArch")) {
    out << "arm";
  } else if (KeyStartsWith(key, "moduleDist")) {
    out << Platform_GetModuleDistribution();
  } else if (KeyIs(key, "moduleElevated")) {
    out << (Platform_IsElevated() ? "1" : "0");
  } else if (KeyIs(key, "openGLVersion")) {
    out << Platform_GetOpenGLVersion();
  } else if (KeyIs(key, "processId")) {
    out << getpid();
  } else if (KeyIs(key, "systemName")) {
    out << Platform_GetName();
  } else if (KeyIs(key, "systemShortName")) {
    out << Platform_GetShortName();
  } else if (KeyIs(key, "systemVersion")) {
    out << Platform_GetVersion();
  } else if (KeyIs(key, "systemBitness")) {
    int bitness = 0;
    const bool ok = Platform_GetSystemBitness(&bitness);
    return WriteIf(ok, bitness, out);
  } else if (KeyIs(key, "systemMemory")) {
    int64_t bytes = 0;
    const bool ok = Platform_GetSystemMemory(&bytes);
    return WriteIf(ok, bytes, out);
  } else if (KeyIs(key, "toolSuffix")) {
  } else if (KeyIs(key, "userName")) {
    out << Platform_GetUserName();
  } else if (KeyIs(key, "userISO639LangName")) {
    out << Platform_GetUserLang();
  } else if (KeyIs(key, "userISO3166CountryName")) {
    out << Platform_GetUserCountry();
  } else if (KeyIs(key, "videoCardMemoryList")) {
    WriteVideoCardList(false, out);
  } else if (KeyIs(key, "videoCardTypeList")) {
    WriteVideoCardList(true, out);
  } else {
    return false;
  }
  return true;
}

// Keys whose argument is an optional device index.
bool ExpandVideoCard(std::string_view key, const char* argument, std::ostream& out) {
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

bool ExpandPlatform(const char* key, const char* argument, std::ostream& out) {
  if (argument == nullptr) argument = "";
  const std::string_view name(key);
  if (ExpandVideoCard(name, argument, out)) return true;
  if (*argument != '\0') return ExpandWithArgument(name, argument, out);
  return ExpandWithoutArgument(name, out);
}

}  // namespace core::expand
