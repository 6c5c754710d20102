// Private to quorvex/linux: the two sources of the Linux proxy settings.
// Each call reads its source anew.
#pragma once

#include <string>

namespace quorvex::linux_settings {

// One reading of a source: the proxy for a URL scheme ("scheme://host:port"),
// the bypass list in the resolver's format, the PAC URL, auto-discovery.
struct Settings {
  bool present = false;  // the source has settings (else the next is asked)
  bool auto_discover = false;
  std::string auto_config_url;
  std::string bypass_list;
  std::string proxy;  // for the scheme asked; empty: none
};

// The environment (http_proxy, https_proxy, all_proxy, no_proxy).
Settings FromEnvironment(const char* scheme);
// GNOME's org.gnome.system.proxy; not present when its schema is missing.
Settings FromGSettings(const char* scheme);


}  // namespace quorvex::linux_settings
