// Proxy settings from the environment, read the way the transfer tools
// read them: the scheme's own variable, then all_proxy; the lower-case name
// first; no_proxy as the bypass list.
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/platform/platform-info.h"
#include "quorvex/linux/proxy-settings-internal.h"
#include "quorvex/proxy-list.h"

namespace quorvex::linux_settings {

namespace {

// Under CGI a request header "Proxy:" arrives as HTTP_PROXY: that name is
// left out there.
bool UnderCgi() { return !Platform_GetEnvironmentVariable("REQUEST_METHOD").empty(); }

std::string Variable(const std::string& lower) {
  std::string value = Platform_GetEnvironmentVariable(lower.c_str());
  if (!value.empty()) return value;
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper == "HTTP_PROXY" && UnderCgi()) return "";
  return Platform_GetEnvironmentVariable(upper.c_str());
}

std::string WithScheme(const std::string& proxy) {
  if (proxy.empty() || proxy.find("://") != std::string::npos) return proxy;
  return "http://" + proxy;
}

}  // namespace

Settings FromEnvironment(const char* scheme) {
  Settings settings;
  const std::string http = Variable("http_proxy");
  const std::string https = Variable("https_proxy");
  const std::string all = Variable("all_proxy");
  settings.present = !http.empty() || !https.empty() || !all.empty();
  if (!settings.present) return settings;
  std::string wanted = scheme != nullptr ? scheme : "http";
  for (char& c : wanted) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string proxy = wanted == "http" ? http : wanted == "https" ? https : "";
  if (proxy.empty()) proxy = all;
  settings.proxy = WithScheme(proxy);
  settings.bypass_list = proxy_bypass_list_from_hosts(Variable("no_proxy"));
  return settings;
}

}  // namespace quorvex::linux_settings
