// Proxy settings from GNOME's org.gnome.system.proxy, chosen per scheme as
// GLib's own resolver chooses them: the scheme's proxy (an https URL falls
// back to the http proxy), else the SOCKS proxy.
#include <gio/gio.h>

#include <string>

#include "quorvex/linux/proxy-settings-internal.h"
#include "quorvex/proxy-list.h"

namespace quorvex::linux_settings {

namespace {

// The id of the schema looked up below; its children such as "http" and "socks" hold one host and
// port each.
constexpr const char* kSchema = "org.gnome.system.proxy";

// The schema, or null when it is not installed (g_settings_new would abort).
GSettingsSchema* LookUpSchema() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // TRUE makes the lookup search the parent sources too, so a schema installed in a later data
  // directory is still found.
  return source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
}

std::string Text(GSettings* settings, const char* key) {
  // GLib hands over a newly allocated text, so it is copied and freed here and callers own no GLib
  // memory.
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// "prefix://host:port" of a child ("http", "socks"), empty without host.
std::string Proxy(GSettings* settings, const char* child, const char* prefix) {
  GSettings* kind = g_settings_get_child(settings, child);
  if (kind == nullptr) return "";
  const std::string host = Text(kind, "host");
  const int port = g_settings_get_int(kind, "port");
  // The child is a reference of its own; releasing it before the host is tested covers both
  // returns below.
  g_object_unref(kind);
  if (host.empty()) return "";
  return std::string(prefix) + host + ":" + std::to_string(port);
}

std::string ManualProxy(GSettings* settings, const std::string& scheme) {
  const std::string http = Proxy(settings, "http", "http://");
  const std::string socks = Proxy(settings, "socks", "socks://");
  if (scheme == "http") return !http.empty() ? http : socks;
  if (scheme == "https") {
    const std::string https = Proxy(settings, "https", "http://");
    if (!https.empty()) return https;
    return !http.empty() ? http : socks;
  }
  // Any other scheme, such as "ftp", takes SOCKS first and gets the http proxy only when
  // use-same-proxy is on.
  if (!socks.empty()) return socks;
  return g_settings_get_boolean(settings, "use-same-proxy") ? http : "";
}

std::string IgnoreHosts(GSettings* settings) {
  gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
  std::string joined;
  // The entries "localhost" and "*.lan" become "localhost,*.lan" before the conversion; an empty
  // array passes on an empty text.
  for (gchar** host = hosts; host != nullptr && *host != nullptr; ++host) {
    if (!joined.empty()) joined += ',';
    joined += *host;
  }
  g_strfreev(hosts);
  return proxy_bypass_list_from_hosts(joined);
}

}  // namespace

Settings FromGSettings(const char* scheme) {
  Settings result;
  GSettingsSchema* schema = LookUpSchema();
  if (schema == nullptr) return result;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  // The settings object holds its own reference to the schema, so the one from the lookup can go
  // now.
  g_settings_schema_unref(schema);
  // Set for every mode: a desktop set to no proxy still counts as an answer, with all the texts
  // left empty.
  result.present = true;
  const std::string mode = Text(settings, "mode");
  if (mode == "manual") {
    std::string wanted = scheme != nullptr ? scheme : "http";
    // ManualProxy compares exact lower-case names, so "HTTPS" has to become "https" first.
    for (char& c : wanted) c = static_cast<char>(g_ascii_tolower(c));
    result.proxy = ManualProxy(settings, wanted);
    result.bypass_list = IgnoreHosts(settings);
  } else if (mode == "auto") {
    result.auto_config_url = Text(settings, "autoconfig-url");
    // Automatic mode without a script URL means the script has to be discovered.
    result.auto_discover = result.auto_config_url.empty();
  }
  g_object_unref(settings);
  return result;
}

}  // namespace quorvex::linux_settings
