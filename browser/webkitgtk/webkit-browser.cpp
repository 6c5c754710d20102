// The system web view back end on WebKitGTK: each browser is one web view of
// the windowing module filling its host window's native window. The message
// pump is a GLib main loop on the default main context, which GTK shares.
#include <glib.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "browser/webkitgtk/webkit-browser.h"
#include "browser/web-browser-host.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json-escape.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/runtime/log.h"
#include "core/trust/challenge.h"
#include "core/ui/native-ui.h"
#include "core/ui/ui-module.h"
#include "core/web/webget.h"
#include "workflow/app/workflow-app.h"

namespace {

constexpr uint32_t kBrowserTag = 0x57b4c0e1;

struct Browser;

struct ViewEvents final : core::NativeViewEvents {
  explicit ViewEvents(Browser* owner) : browser(owner) {}
  void OnLoadFinished(bool failed) override;
  bool OnAuthenticate(bool proxy, const char* host, int port, const char* realm, std::string* username,
                      std::string* password) override;
  Browser* browser;
};

// A tagged record: the tag comes first.
struct Browser {
  uint32_t tag = kBrowserTag;
  int references = 1;
  WebBrowserHost* host = nullptr;
  void* view = nullptr;  // the module's web view while embedded
  ViewEvents events{this};
};

void ViewEvents::OnLoadFinished(bool failed) {
  if (failed && browser->host != nullptr) browser->host->OnPageLoadFailed();
}

// Only an answer the user already gave is used: the page's own request
// does not ask the user.
bool ViewEvents::OnAuthenticate(bool proxy, const char* host, int port, const char* realm, std::string* username,
                                std::string* password) {
  void* request = Dictionary_Create();
  Dictionary_SetStringByKey(request, "filter", proxy ? "webgetproxy" : "webgetserver");
  Dictionary_SetIntByKey(request, "type", proxy ? 1 : 0);
  Dictionary_SetStringByKey(request, "host", (std::string(host) + ":" + std::to_string(port)).c_str());
  Dictionary_SetStringByKey(request, "realm", realm);
  void* answer = Dictionary_Create();
  const bool found = Challenge_ResponseFind(request, answer);
  const std::optional<std::string> user = Dictionary_GetStringByPath(answer, "username");
  const std::optional<std::string> secret = Dictionary_GetStringByPath(answer, "password");
  const bool complete = found && user && secret;
  if (complete) {
    *username = *user;
    *password = *secret;
  }
  Dictionary_Release(&answer);
  Dictionary_Release(&request);
  return complete;
}

Browser* AsBrowser(void* browser) {
  CHECK_RECORD(browser, kBrowserTag);
  return static_cast<Browser*>(browser);
}

const UiModuleTable& Ui() {
  const UiModuleTable* ui = UiModule_Get();
  CHECK_POINTER(ui);  // a view exists only while the module is mapped
  return *ui;
}

// The web view's storage, in the program's own folder below an XDG folder:
// made private before the view writes a page's stores into it, so that no
// other user reads them whatever the creation mask. Empty when the folder
// cannot be made private (a link or another user's folder at its name).
std::string StorageDirectory(const std::string& base) {
  if (base.empty()) return {};
  const std::string own = base + "tarnex/";
  if (!Platform_MakePrivateDirectory(own.c_str())) {
    LOG_ERROR("WebBrowser - unable to make the private folder %s (%d)", own.c_str(), errno);
    return {};
  }
  return own + "webkit";
}

bool Embed(void* handle, void* parent, void* config) {
  Browser* browser = AsBrowser(handle);
  CHECK_POINTER(parent);
  if (browser->view != nullptr) return true;
  const UiModuleTable* ui = UiModule_Get();
  auto* host = static_cast<WebBrowserHost*>(parent);
  void* window = host->GetNativeWindow();
  if (ui == nullptr || window == nullptr) return false;
  const std::string data = StorageDirectory(Platform_GetSpecialPath(kSpecialPathUserAppData));
  const std::string cache = StorageDirectory(Platform_GetUserCacheDirectory());
  if (data.empty() || cache.empty()) return false;
  browser->host = host;
  browser->view = ui->ViewCreate(static_cast<core::NativeViewEvents*>(&browser->events), window, data.c_str(),
                                 cache.c_str());
  return browser->view != nullptr;
}

bool CheckEmbed(void* handle) { return AsBrowser(handle)->view != nullptr; }

bool Unembed(void* handle) {
  Browser* browser = AsBrowser(handle);
  if (browser->view != nullptr) Ui().ViewDestroy(browser->view);
  browser->view = nullptr;
  browser->host = nullptr;
  return true;
}

bool Navigate(void* handle, const char* url) {
  Browser* browser = AsBrowser(handle);
  CHECK_POINTER(url);
  return browser->view != nullptr && Ui().ViewLoad(browser->view, url);
}

bool Hide(void* handle) {
  Browser* browser = AsBrowser(handle);
  if (browser->view != nullptr) Ui().ViewSetVisible(browser->view, false);
  return true;
}

bool Show(void* handle) {
  Browser* browser = AsBrowser(handle);
  if (browser->view != nullptr) Ui().ViewSetVisible(browser->view, true);
  return true;
}

bool Done(void* handle) {
  AsBrowser(handle);
  return true;
}
bool DoneFlag(void* handle, bool) { return Done(handle); }
bool DonePair(void* handle, int, int) { return Done(handle); }
bool DoneText(void* handle, const char*) { return Done(handle); }
bool IsCursorChangeEnabled(void* handle) { return Done(handle); }
// Input goes to the web view directly; simulated input is for views that
// draw off screen, which this back end does not make.
bool RefuseKey(void* handle, int, int, bool, int) { return !Done(handle); }
bool RefuseMove(void* handle, int, int, int, bool) { return !Done(handle); }
bool RefuseMouse(void* handle, int, int, int) { return !Done(handle); }
bool RefuseViewChange(void* handle, void*, WebBrowserViewChangeFunc) { return !Done(handle); }

// The editing commands of the focused frame, as the user's shortcuts and
// menus give them; false without a page.
bool Edit(void* handle, int command) {
  Browser* browser = AsBrowser(handle);
  if (browser->view == nullptr) return false;
  Ui().ViewEdit(browser->view, command);
  return true;
}
bool Undo(void* handle) { return Edit(handle, kViewEditUndo); }
bool Redo(void* handle) { return Edit(handle, kViewEditRedo); }
bool Cut(void* handle) { return Edit(handle, kViewEditCut); }
bool Copy(void* handle) { return Edit(handle, kViewEditCopy); }
bool Paste(void* handle) { return Edit(handle, kViewEditPaste); }
bool SelectAll(void* handle) { return Edit(handle, kViewEditSelectAll); }

bool ExecuteScript(void* handle, const char* name, const char* data) {
  Browser* browser = AsBrowser(handle);
  if (browser->view == nullptr) return false;
  const char* uri = Ui().ViewGetUri(browser->view);
  if (!browser->host->IsScriptOrigin(uri)) {
    LOG_DEBUG("WebBrowser - callback %s withheld from a page of another origin", name != nullptr ? name : "");
    return false;
  }
  std::string script = "DispatchInteropCallback(\"";
  core::JsonEscape(name).Copy(std::back_inserter(script));
  script += "\", \"";
  core::JsonEscape(data).Copy(std::back_inserter(script));
  script += "\");";
  return Ui().ViewEvaluate(browser->view, script.c_str());
}

void* Create() {
  if (UiModule_Get() == nullptr) return nullptr;
  return new Browser();
}

bool Release(void** handle) {
  CHECK_POINTER(handle);
  Browser* browser = AsBrowser(*handle);
  *handle = nullptr;
  if (--browser->references > 0) return true;
  Unembed(browser);
  delete browser;
  return true;
}

// The loop RunMessagePump runs. A quit that arrives before the loop has
// started running is kept as pending and carried out by the loop's first
// dispatch, so it is never lost.
std::mutex g_mutex;
GMainLoop* g_loop = nullptr;
bool g_running = false;
bool g_quit_pending = false;

gboolean OnLoopStarted(gpointer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running = true;
  if (g_quit_pending) g_main_loop_quit(g_loop);
  g_quit_pending = false;
  return G_SOURCE_REMOVE;
}

bool RunMessagePump() {
  GMainLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_quit_pending) {
      g_quit_pending = false;
      return true;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_loop = loop;
    g_running = false;
  }
  g_idle_add_full(G_PRIORITY_HIGH, OnLoopStarted, nullptr, nullptr);
  g_main_loop_run(loop);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loop = nullptr;
    g_running = false;
    g_quit_pending = false;
  }
  g_main_loop_unref(loop);
  return true;
}

bool QuitMessagePump() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_running) {
    g_main_loop_quit(g_loop);
  } else {
    g_quit_pending = true;
  }
  return true;
}

// Ready when windows can be shown; in console mode one ERROR names why.
// The engine's version becomes the "host" macros, and its user agent the
// web client's when the client has none yet.
bool Init() {
  const UiModuleTable* ui = UiModule_Get();
  if (ui == nullptr) {
    LOG_ERROR("Native webview failed to load: no window can be shown (%s)", UiModule_ConsoleReason());
    return false;
  }
  const std::string version = ui->ViewEngineVersion();
  LOG_INFO("AWK %s", version.c_str());
  WorkflowApp_AddMacro("host", "AWK");
  WorkflowApp_AddMacro("hostVersion", version.c_str());
  WorkflowApp_AddMacro("hostMajorVersion", version.substr(0, version.find('.')).c_str());
  if (WebGet_GetUserAgent().empty()) {
    const char* agent = ui->ViewDefaultUserAgent();
    if (*agent != '\0') WebGet_SetUserAgent(agent);
  }
  return true;
}

bool Remove() { return true; }

}  // namespace

constinit const WebBrowserInterface kAWKWebBrowserInterface = {
    Embed,       CheckEmbed, 0,           Unembed,     Navigate,    Done,        Hide,        Show,
    DonePair,    DonePair,   DoneFlag,    Done,        DoneFlag,    IsCursorChangeEnabled, DoneText, DoneFlag,
    Done,        RefuseKey,  RefuseKey,   RefuseKey,   RefuseMove,  RefuseMouse, RefuseMouse, RefuseMouse,
    Undo,        Redo,       Cut,         Copy,        Paste,       SelectAll,   ExecuteScript, RefuseViewChange,
    Create,      Release,    RunMessagePump, QuitMessagePump, Init, Remove};
