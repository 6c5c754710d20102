// The Linux back end of the proxy settings: the environment when it names a
// proxy, else GNOME's settings when they are installed, else none. Every
// call reads its source anew, under one lock.
#include <cstring>
#include <mutex>
#include <string>

#include "quorvex/linux/proxy-settings-internal.h"
#include "quorvex/proxy-config.h"

namespace {

using quorvex::linux_settings::Settings;

std::mutex g_mutex;

Settings Read(const char* scheme) {
  std::lock_guard lock(g_mutex);
  Settings settings = quorvex::linux_settings::FromEnvironment(scheme);
  if (settings.present) return settings;
  return quorvex::linux_settings::FromGSettings(scheme);
}

char* CopyOrNull(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

bool GetAutoDiscover() { return Read(nullptr).auto_discover; }
char* GetAutoConfigUrl() { return CopyOrNull(Read(nullptr).auto_config_url); }
char* GetProxy(const char* scheme) { return CopyOrNull(Read(scheme).proxy); }
char* GetBypassList() { return CopyOrNull(Read(nullptr).bypass_list); }
bool Nothing() { return true; }

constexpr proxy_config_i_s kLinuxConfig = {GetAutoDiscover, GetAutoConfigUrl, GetProxy, GetBypassList, Nothing, Nothing};

}  // namespace

const proxy_config_i_s* proxy_config_platform_i() { return &kLinuxConfig; }
