// GNOME's proxy settings through an in-memory store, compared with what
// GLib's own GNOME resolver answers for the same settings.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/platform/platform-info.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-resolver.h"
#include "quorvex/quorvex.h"

namespace {

// Before any GLib call of the process.
const bool g_environment = [] {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

struct Kind {
  const char* host;
  int port;
};

class ProxyConfigGSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "org.gnome.system.proxy is not installed";
    g_settings_schema_unref(schema);
    settings_ = g_settings_new("org.gnome.system.proxy");
    ASSERT_TRUE(quorvex_global_init());
  }
  void TearDown() override {
    if (settings_ == nullptr) return;
    quorvex_global_cleanup();
    g_object_unref(settings_);
  }

  void Manual(Kind http, Kind https, Kind socks, const char* ignore) {
    g_settings_set_string(settings_, "mode", "manual");
    for (auto [child, kind] : {std::pair{"http", http}, {"https", https}, {"socks", socks}}) {
      GSettings* settings = g_settings_get_child(settings_, child);
      g_settings_set_string(settings, "host", kind.host);
      g_settings_set_int(settings, "port", kind.port);
      g_object_unref(settings);
    }
    gchar** hosts = g_strsplit(ignore, ",", -1);
    g_settings_set_strv(settings_, "ignore-hosts", hosts);
    g_strfreev(hosts);
  }

  // Our answer in GLib's terms: the first entry, socks entries as GLib
  // names them first.
  static std::string Ours(const char* url) {
    proxy_resolver_s* resolver = proxy_resolver_create();
    std::string answer = "none";
    if (proxy_resolver_get_proxies_for_url(resolver, url) && proxy_resolver_wait(resolver, 5000)) {
      const char* list = proxy_resolver_get_list(resolver);
      answer = list != nullptr ? list : "error " + std::to_string(proxy_resolver_get_error(resolver));
    }
    proxy_resolver_delete(&resolver);
    if (answer.rfind("socks://", 0) == 0) answer.replace(0, 8, "socks5://");
    return answer;
  }
  static std::string Glib(const char* url) {
    gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url, nullptr, nullptr);
    std::string first = proxies != nullptr && proxies[0] != nullptr ? proxies[0] : "none";
    g_strfreev(proxies);
    return first;
  }

  GSettings* settings_ = nullptr;
};

TEST_F(ProxyConfigGSettingsTest, ManualSettingsAnswerAsGlibsResolver) {
  const Kind none{"", 0};
  struct {
    Kind http, https, socks;
    const char* ignore;
  } rows[] = {
      {{"hp.example", 3128}, none, none, ""},
      {none, {"sp.example", 3129}, none, ""},
      {none, none, {"so.example", 1080}, ""},
      {{"hp.example", 3128}, none, {"so.example", 1080}, ""},
      {{"hp.example", 3128}, {"sp.example", 3129}, {"so.example", 1080}, ""},
      {{"hp.example", 3128}, none, none, "*.local,10.0.0.0/8,example.org"},
  };
  const char* urls[] = {"http://a.example/", "https://a.example/x", "http://b.local/", "http://10.2.3.4/",
                        "https://www.example.org/", "http://example.org:8080/", "http://notexample.org/"};
  for (const auto& row : rows) {
    Manual(row.http, row.https, row.socks, row.ignore);
    for (const char* url : urls) {
      SCOPED_TRACE(std::string(url) + " http=" + row.http.host + " https=" + row.https.host + " socks=" +
                   row.socks.host + " ignore=" + row.ignore);
      EXPECT_EQ(Ours(url), Glib(url));
    }
  }
}

TEST_F(ProxyConfigGSettingsTest, AutoModeGivesThePacUrlOrDiscovery) {
  g_settings_set_string(settings_, "mode", "auto");
  g_settings_set_string(settings_, "autoconfig-url", "http://pac.example/wpad.dat");
  char* url = proxy_config_get_auto_config_url();
  EXPECT_STREQ(url, "http://pac.example/wpad.dat");
  free(url);
  EXPECT_FALSE(proxy_config_get_auto_discover());
  g_settings_set_string(settings_, "autoconfig-url", "");
  EXPECT_EQ(proxy_config_get_auto_config_url(), nullptr);
  EXPECT_TRUE(proxy_config_get_auto_discover());
  // No discovery of our own: the back end answers that no PAC URL is known.
  EXPECT_EQ(Ours("http://a.example/"), "error " + std::to_string(EINVAL));
  g_settings_set_string(settings_, "mode", "none");
  EXPECT_FALSE(proxy_config_get_auto_discover());
  EXPECT_EQ(Ours("http://a.example/"), "direct://");
}

TEST_F(ProxyConfigGSettingsTest, TheEnvironmentComesFirst) {
  Manual({"hp.example", 3128}, {"", 0}, {"", 0}, "");
  Platform_SetEnvironmentVariable("http_proxy", "env.example:1");
  EXPECT_EQ(Ours("http://a.example/"), "http://env.example:1");
  Platform_UnsetEnvironmentVariable("http_proxy");
  EXPECT_EQ(Ours("http://a.example/"), "http://hp.example:3128");
}

void ReadWithoutSchema() {
  setenv("XDG_DATA_DIRS", "/nonexistent", 1);
  unsetenv("GSETTINGS_SCHEMA_DIR");
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source != nullptr && g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) != nullptr) exit(2);
  quorvex_global_init();
  const bool none = proxy_config_get_proxy("http") == nullptr && !proxy_config_get_auto_discover() &&
                    proxy_config_get_auto_config_url() == nullptr;
  quorvex_global_cleanup();
  exit(none ? 0 : 1);
}

TEST(ProxyConfigGSettingsDeathTest, AMissingSchemaIsNoSettings) {
  EXPECT_EXIT(ReadWithoutSchema(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
