// URL opening: the BROWSER list first, then the desktop's opener.
#include "core/desktop/url-open.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "core/platform/platform-process.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/url.h"

namespace {

bool IsLauncherEntry(std::string_view path) {
  return strcasecmp(std::string(Path_ParseExtension(path, true)).c_str(), ".desktop") == 0;
}

// A local file the opener would show, not run: regular, no execute bit for
// anyone, not a launcher entry by its own name or by the name it links to.
bool IsShowableFile(std::string_view scheme, const char* url) {
  const std::string path = Path_ConvertFromURL("file" + std::string(url + scheme.size()));
  struct stat status;
  // Only absolute local paths: "//host/..." names another machine.
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0 || !Path_Stat(path.c_str(), true, &status)) {
    return false;
  }
  if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return false;
  return !IsLauncherEntry(path) && !IsLauncherEntry(Path_FollowLink(path.c_str()));
}

bool StartBrowser(std::string_view program, const char* url) {
  PlatformProcess* process = nullptr;
  if (!Platform_ExecuteArgv(std::string(program).c_str(), {url}, "", 0, nullptr, nullptr, nullptr, &process)) {
    return false;
  }
  Platform_ProcessDelete(&process);
  return true;
}

}  // namespace

bool Platform_UrlOpen(const char* url) {
  CHECK_POINTER(url);
  const std::string_view scheme = URL_ParseProtocol(url);
  if (scheme.data() == nullptr) {
    LOG_DEBUG("Cannot open URL without protocol: %s", url);
    return false;
  }
  if (url[0] == '-') {
    LOG_DEBUG("Cannot open URL that reads as an option: %s", url);
    return false;
  }
  const bool file = scheme.size() == 4 && strncasecmp(scheme.data(), "file", 4) == 0;
  if (file && !IsShowableFile(scheme, url)) {
    LOG_DEBUG("Cannot open file URL that is no regular document: %s", url);
    return false;
  }
  const std::string browsers = Platform_GetEnvironmentVariable("BROWSER");
  if (!browsers.empty()) {
    for (const std::string_view program : StringSplit(browsers, ':')) {
      if (!program.empty() && StartBrowser(program, url)) return true;
    }
  }
  return Platform_ShellOpen(url, nullptr);
}
