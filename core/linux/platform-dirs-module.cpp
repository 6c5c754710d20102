// Paths of the running executable and of loaded images, and the log
// directory.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/trust/executable.h"
#include "core/linux/platform-linux.h"
#include "core/files/path.h"
#include "core/platform/platform-dirs.h"

namespace {

std::string ExecutablePath() { return core::platform::ReadLinkText("/proc/self/exe"); }

// The image holding this code: the executable itself when the core is
// linked statically, else the shared object the loader names.
std::string ImageOfThisCode() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ImageOfThisCode), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return {};
  if (map->l_name == nullptr || map->l_name[0] == '\0') return ExecutablePath();
  return map->l_name;
}

int CollectImageName(struct dl_phdr_info* info, size_t, void* names) {
  static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
  return 0;
}

// The loaded image whose dlopen handle is `module`, searched from the last
// loaded; empty when none is.
std::string ImageOfHandle(void* module) {
  std::vector<std::string> names;
  dl_iterate_phdr(CollectImageName, &names);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (name->empty()) {
      if (module == core::platform::MainProgramHandle()) return ExecutablePath();
      continue;
    }
    void* handle = dlopen(name->c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    dlclose(handle);
    if (handle == module) return *name;
  }
  return {};
}

// Logs go below the XDG state directory of the user the process runs as
// (root's own for an elevated process), in a folder named after the product.
std::string AppLogDirectoryBase() {
  std::string directory = core::platform::XdgBaseDirectory("XDG_STATE_HOME", ".local/state");
  if (directory.empty()) return {};
  const std::string executable = Platform_GetModuleFilename(nullptr);
  if (const auto product = Executable_GetProductName(""); !executable.empty() && product && !product->empty())
    directory += *product;
  else
    directory += Path_ParseFilename(executable, true);
  Path_Resolve(directory);
  return Path_FixSlash(directory, true);
}

PlatformLogDirectoryHook g_get_app_log_directory = AppLogDirectoryBase;

}  // namespace

namespace core::platform {

void* MainProgramHandle() {
  static void* const handle = dlopen(nullptr, RTLD_LAZY);
  return handle;
}

std::string MainBundlePath() {
  std::string directory(Path_RemoveFilename(std::string_view(ExecutablePath())));
  if (directory.size() > 1) directory.pop_back();
  return directory;
}

}  // namespace core::platform

std::string Platform_GetModuleFilename(void* module) {
  if (module == nullptr) return ExecutablePath();
  if (module == core::platform::MainProgramHandle()) return ImageOfThisCode();
  return ImageOfHandle(module);
}

std::string Platform_GetModuleDirectory(void* module) {
  return std::string(Path_RemoveFilename(std::string_view(Platform_GetModuleFilename(module))));
}

std::string Platform_GetModuleLogDirectory(void* module) {
  if (module == nullptr) return g_get_app_log_directory();
  const std::string file = Platform_GetModuleFilename(module);
  const auto company = Executable_GetCompanyName(file.c_str());
  const auto product = Executable_GetProductName(file.c_str());
  if (company && product && !company->empty() && !product->empty()) {
    const std::string data = Platform_GetSpecialPath(kSpecialPathUserAppData);
    if (!data.empty()) return data + *company + "/" + *product + "/";
  }
  return Platform_GetModuleDirectory(module);
}

PlatformLogDirectoryHook Platform_SetAppLogDirectoryOverride(PlatformLogDirectoryHook hook) {
  const PlatformLogDirectoryHook previous = g_get_app_log_directory;
  if (hook != nullptr) g_get_app_log_directory = hook;
  return previous;
}

const char* Platform_GetModuleDistribution() {
#if defined(__aarch64__)
  return "linuxarm64";
#else
  return "linuxx64";
#endif
}
