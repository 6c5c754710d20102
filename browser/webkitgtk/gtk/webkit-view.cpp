// Web views of the module: one WebKitWebView filling its window. One web
// context per process: sandbox off, cache model document viewer, storage
// under the host's data and cache directories.
#include <webkit2/webkit2.h>

#include <iterator>
#include <string>

#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

constexpr const char* kOwnerKey = "tarnex-owner";

WebKitWebContext* g_context = nullptr;

WebKitWebContext* Context(const char* data_dir, const char* cache_dir) {
  if (g_context != nullptr) return g_context;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  // Credentials stay in memory: nothing is read from or written to the
  // keyring behind the user's back.
  webkit_website_data_manager_set_persistent_credential_storage_enabled(data, FALSE);
  g_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(g_context, FALSE);
  return g_context;
}

WebKitWebView* AsView(void* view) { return WEBKIT_WEB_VIEW(view); }

void* OwnerOf(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kOwnerKey); }

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) Host().view_load_finished(OwnerOf(view), false);
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer) {
  Host().view_load_finished(OwnerOf(view), true);
  return FALSE;  // WebKit's own error page
}

void AnswerWith(void* request, const char* username, const char* password) {
  WebKitCredential* credential = webkit_credential_new(username, password, WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(static_cast<WebKitAuthenticationRequest*>(request), credential);
  webkit_credential_free(credential);
}

// HTTP authentication is answered by the host from the answers the user
// already gave, for this session only; without one the page's request is
// refused (no dialog of WebKit's own, nothing stored). Other challenges
// (certificates) keep WebKit's handling.
gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      return FALSE;
    default:
      break;
  }
  const char* realm = webkit_authentication_request_get_realm(request);
  const char* host = webkit_authentication_request_get_host(request);
  if (!Host().view_authenticate(OwnerOf(view), webkit_authentication_request_is_for_proxy(request),
                                host != nullptr ? host : "", webkit_authentication_request_get_port(request),
                                realm != nullptr ? realm : "", request, AnswerWith))
    webkit_authentication_request_cancel(request);
  return TRUE;
}

// Pages open no windows of their own.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void* ViewCreate(void* owner, void* window, const char* data_dir, const char* cache_dir) {
  GtkWidget* widget = webkit_web_view_new_with_context(Context(data_dir, cache_dir));
  WebKitWebView* view = AsView(widget);
  g_object_set_data(G_OBJECT(view), kOwnerKey, owner);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(OnAuthenticate), nullptr);
  gtk_container_add(GTK_CONTAINER(window), widget);
  gtk_widget_show(widget);
  return g_object_ref(view);
}

void ViewDestroy(void* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnLoadChanged), nullptr);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnLoadFailed), nullptr);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnCreate), nullptr);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnAuthenticate), nullptr);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
  g_object_unref(view);
}

bool ViewLoad(void* view, const char* url) {
  webkit_web_view_load_uri(AsView(view), url);
  return true;
}

const char* ViewGetUri(void* view) {
  const char* uri = webkit_web_view_get_uri(AsView(view));
  return uri != nullptr ? uri : "";
}

bool ViewEvaluate(void* view, const char* script) {
  webkit_web_view_evaluate_javascript(AsView(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

void ViewEdit(void* view, int command) {
  // In the order of the kViewEdit* codes.
  constexpr const char* kCommands[] = {WEBKIT_EDITING_COMMAND_UNDO, WEBKIT_EDITING_COMMAND_REDO,
                                       WEBKIT_EDITING_COMMAND_CUT,  WEBKIT_EDITING_COMMAND_COPY,
                                       WEBKIT_EDITING_COMMAND_PASTE, WEBKIT_EDITING_COMMAND_SELECT_ALL};
  if (command < 0 || command >= static_cast<int>(std::size(kCommands))) return;
  webkit_web_view_execute_editing_command(AsView(view), kCommands[command]);
}

void ViewSetVisible(void* view, bool visible) { gtk_widget_set_visible(GTK_WIDGET(view), visible); }

const char* ViewEngineVersion() {
  static const std::string version = std::to_string(webkit_get_major_version()) + "." +
                                     std::to_string(webkit_get_minor_version()) + "." +
                                     std::to_string(webkit_get_micro_version());
  return version.c_str();
}

// What a new web view's settings hold; no view is made for it.
const char* ViewDefaultUserAgent() {
  static const std::string agent = [] {
    WebKitSettings* settings = webkit_settings_new();
    const gchar* text = webkit_settings_get_user_agent(settings);
    std::string copy = text != nullptr ? text : "";
    g_object_unref(settings);
    return copy;
  }();
  return agent.c_str();
}

}  // namespace gtkui
