/*
 * Supplies CEF with its per-process application object and the command line edits that go with it.
 * CEFApp::Get makes the object once and publishes it in g_cefapp, and the same object answers as
 * the browser process and render process handler. CEF first lets it edit the process's own command
 * line, with proxies and GPU switches, and later each child's line, where the host's switches are
 * copied over. The pure text builders at the end produce the switch values these callbacks append.
 * The whitelist functions work on the dictionary inside g_cefapp, so hosts added before the first
 * Get are dropped.
 */
#include "browser/cef/cef-app.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "browser/cef/cef-string.h"
#include "browser/cef/handler/app-handler.h"
#include "browser/cef/handler/browser-process-handler.h"
#include "browser/cef/handler/render-process-handler.h"
#include "browser/cef/page-bridge.h"
#include "browser/cef-switches.h"
#include "core/aio/asyncfile.h"
#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/trust/authenticate-switch.h"
#include "core/web/url.h"
#include "core/runtime/host-switches.h"
#include "quorvex/proxy-config.h"
#include "workflow/app/workflow-app.h"

namespace browser::cef {
namespace {

bool IsSet(const char* name) { return CommandLine_IsFieldSet(nullptr, name); }

// Either source is enough; a missing configuration value counts as off.
bool Windowless() {
  return IsSet(kCefWindowless) || WorkflowApp_GetConfigBoolean("cef.offscreenRender").value_or(false);
}

bool HasSwitch(cef_command_line_t* command_line, std::string_view name) {
  ScopedCefString text(name);
  return command_line->has_switch(command_line, text.get()) != 0;
}

void AppendSwitch(cef_command_line_t* command_line, std::string_view name) {
  ScopedCefString text(name);
  command_line->append_switch(command_line, text.get());
}

void AppendSwitchWithValue(cef_command_line_t* command_line, std::string_view name, std::string_view value) {
  ScopedCefString text(name);
  ScopedCefString value_text(value);
  command_line->append_switch_with_value(command_line, text.get(), value_text.get());
}

// Frees a malloc'ed C string at the end of the scope; null is fine, since free ignores it. It must
// not be copied, because both copies would free the same pointer.
struct MallocedText {
  explicit MallocedText(char* text) : text_(text) {}
  ~MallocedText() { std::free(text_); }
  char* text_;
};

class CEFAppImpl;
// Holds no reference of its own. The destructor resets it, so a Get after the last release makes a
// fresh object instead of returning a dead one.
CEFAppImpl* g_cefapp = nullptr;

class CEFAppImpl final
    : public handler::Counted<handler::AppHandler, handler::BrowserProcessHandler, handler::RenderProcessHandler> {
 public:
  CEFAppImpl() : whitelist_(Dictionary_Create()) { Dictionary_SetAllowDuplicates(whitelist_, false); }
  ~CEFAppImpl() override {
    g_cefapp = nullptr;
    Dictionary_Release(&whitelist_);
    // Undone in the reverse order of the start, and only where OnWebKitInitialized did start the
    // services; elsewhere they belong to the host.
    if (async_io_started_) {
      AsyncSocket_Remove();
      AsyncFile_Remove();
    }
  }

  void OnBeforeCommandLineProcessing(const cef_string_t* process_type,
                                     ScopedRefPtr<cef_command_line_t> command_line) override;
  cef_browser_process_handler_t* GetBrowserProcessHandler() override {
    return handler::BrowserProcessHandler::GetStruct();
  }
  cef_render_process_handler_t* GetRenderProcessHandler() override {
    return handler::RenderProcessHandler::GetStruct();
  }
  void OnContextInitialized() override {}
  void OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t> command_line) override;
  // The renderer side of the page bridge (browser/cef/page-bridge.h).
  void OnWebKitInitialized() override {
    // A single-process renderer shares the host's services.
    if (IsSet("single-process")) return;
    AsyncFile_Init();
    AsyncSocket_Init();
    async_io_started_ = true;
  }
  void OnBrowserCreated(ScopedRefPtr<_cef_browser_t> browser, ScopedRefPtr<_cef_dictionary_value_t>) override {
    PageBridge_OnBrowserCreated(browser.get());
  }
  bool OnProcessMessageReceived(ScopedRefPtr<_cef_browser_t>, ScopedRefPtr<_cef_frame_t> frame, cef_process_id_t,
                                ScopedRefPtr<_cef_process_message_t> message) override {
    return PageBridge_OnProcessMessageReceived(frame.get(), message.get());
  }

  cef_app_t* AppStruct() { return handler::AppHandler::GetStruct(); }
  void* whitelist() const { return whitelist_; }

 private:
  // Set of host names, used as keys with the value true; duplicates are refused, so each host is
  // held once.
  void* whitelist_;
  // CEF launches children from its launcher thread.
  std::atomic<int32_t> children_launched_{0};
  bool async_io_started_ = false;
};

// Runs before Chromium reads the switches, which is why edits made here take effect. Steps up to
// the "type" test depend on the process type CEF passes in; the proxy part after it looks at this
// process's own command line.
void CEFAppImpl::OnBeforeCommandLineProcessing(const cef_string_t* process_type,
                                               ScopedRefPtr<cef_command_line_t> command_line) {
  cef_command_line_t* line = command_line.get();
  if (line == nullptr) return;
  if (Authenticate_Enabled()) {
    ScopedCefString name("remote-debugging-port");
    line->remove_switch(line, name.get());
  }
  // CEF passes an empty process type for the browser process and a name such as "renderer" for the
  // others.
  const bool browser_process = CefString_ToUtf8(process_type).empty();
  if (browser_process) {
    AppendSwitch(line, "--use-mock-keychain");
    if (Windowless()) {
      for (const char* name : {"disable-gpu", "disable-gpu-compositing"})
        if (!HasSwitch(line, name)) AppendSwitch(line, name);
    }
    if (WorkflowApp_GetConfig("cef.cachePath").empty()) AppendSwitch(line, "--disable-gpu-shader-disk-cache");
  }
  // Chromium starts its children with a "type" switch, so only the main process goes on to ask the
  // system for its proxies.
  if (IsSet("type")) return;
  if (HasSwitch(line, "--proxy-bypass-list")) return;
  // The owners must outlive BuildProxyServerList, which reads the raw pointers. Either one may be
  // null, meaning no proxy for that scheme.
  const MallocedText http(proxy_config_get_proxy("http"));
  const MallocedText https(proxy_config_get_proxy("https"));
  const std::string proxy_value = CommandLine_GetFieldByName(nullptr, switches::kProxy, 0).value_or("");
  const std::string list = BuildProxyServerList(proxy_value, http.text_, https.text_);
  // Without a proxy neither switch is added, so a bypass list is not appended on its own.
  if (list.empty()) return;
  AppendSwitchWithValue(line, "--proxy-server", list);
  const MallocedText bypass(proxy_config_get_bypass_list());
  AppendSwitchWithValue(line, "--proxy-bypass-list", BuildProxyBypassList(bypass.text_));
}

// Gives the child a log label of its own, then copies the host switches it may inherit. For a host
// labelled "app", the second child of type "renderer" gets "--debugfileid=app.cef.01.renderer".
void CEFAppImpl::OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t> command_line) {
  cef_command_line_t* line = command_line.get();
  if (line == nullptr) return;
  const std::string parent = CommandLine_GetFieldByName(nullptr, switches::kDebugFileId, 0).value_or("");
  // fetch_add returns the old value, so numbering starts at 00. Relaxed order is enough: the
  // number only has to be unique and guards no other data.
  const int index = children_launched_.fetch_add(1, std::memory_order_relaxed);
  ScopedCefString type_name("type");
  const std::string type = CefString_TakeUserFree(line->get_switch_value(line, type_name.get()));
  ScopedCefString label(ChildProcessLabel(parent, index, type));
  // Appended as a plain argument because the label already contains its dashes, name and value.
  line->append_argument(line, label.get());
  // Worked out on the first launch and kept, as the host's sandbox switch is the same for all its
  // children.
  static const host::ChildType child_type =
      IsSet(switches::kNoSandbox) ? host::ChildType::kBrowserNoSandbox : host::ChildType::kBrowserSandboxed;
  for (char* argument : *core::CommandLine(nullptr)) {
    const std::string_view name = CommandLine_GetFieldName(argument);
    // The label above is the child's own: the parent's, found first by
    // the child, would make both write to one log.
    if (name.empty() || name == switches::kDebugFileId) continue;
    // One of the two rules is enough to pass a switch on: the host's own table for this child
    // type, or the short list of Chromium logging switches.
    if (!host::ShouldPassSwitchToChild(name, child_type) && !ForwardChromiumSwitchToChild(name)) continue;
    const std::string value = CommandLine_GetFieldValue(argument);
    // A switch with an empty value is passed on bare, without "=".
    if (value.empty()) {
      AppendSwitch(line, name);
    } else {
      AppendSwitchWithValue(line, name, value);
    }
  }
}

}  // namespace

cef_app_t* CEFApp::Get() {
  if (g_cefapp != nullptr) {
    g_cefapp->AddRef();
    return g_cefapp->AppStruct();
  }
  // The pointer must be set before the configuration is loaded: AddCrossOriginWhitelist does
  // nothing while g_cefapp is null, and the whitelist would stay empty. No AddRef is needed on
  // this path, as the new object's first reference goes to the caller.
  g_cefapp = new CEFAppImpl;
  LoadConfigFromDictionary(WorkflowApp_GetConfigHandle());
  return g_cefapp->AppStruct();
}

bool CEFApp::LoadConfigFromDictionary(void* config) {
  if (config == nullptr) return false;
  void* list = nullptr;
  // A configuration without the list is valid and counts as loaded.
  if (!Dictionary_GetListByPath(config, "cef.crossOriginWhitelist", &list)) return true;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    // Items that are not strings give no value and are skipped.
    const std::optional<std::string>& url = Dictionary_ItemGetString(list, item);
    if (url.has_value()) AddCrossOriginWhitelist(url->c_str());
  }
  return true;
}

bool CEFApp::AddCrossOriginWhitelist(const char* url) {
  if (g_cefapp == nullptr || url == nullptr) return true;
  const std::string host(URL_ParseHost(url, true));
  void* whitelist = g_cefapp->whitelist();
  void* found = nullptr;
  // A URL without a host and a host already present both end here, with success.
  if (host.empty() || Dictionary_ItemFindByKey(whitelist, host.c_str(), nullptr, &found)) return true;
  if (Dictionary_SetBooleanByKey(whitelist, host.c_str(), true))
    LOG_DEBUG("Added host to cross origin whitelist (%s)", host.c_str());
  return true;
}

// Looks the text up as a key, so it must be a bare host without scheme or port, the form
// AddCrossOriginWhitelist stores.
bool CEFApp::IsCrossOriginWhitelisted(std::string_view host) {
  if (g_cefapp == nullptr) return false;
  const std::string key(host);
  void* found = nullptr;
  return Dictionary_ItemFindByKey(g_cefapp->whitelist(), key.c_str(), nullptr, &found);
}

std::string GetUserDataDirectory(const std::string& name) {
  std::string directory = Platform_GetSpecialPath(kSpecialPathUserAppData);
  if (directory.empty()) return {};
  // Adds the separator only when it is missing: "/home/u/.config" and "/home/u/.config/" with the
  // name "Foo" both give "/home/u/.config/Foo/CEF/User Data".
  if (directory.back() != '/') directory += '/';
  if (!name.empty()) directory += name + "/";
  return directory + "CEF/User Data";
}

bool ForwardChromiumSwitchToChild(std::string_view name) {
  // Must stay in ascending order, as binary_search relies on it; an entry out of place could be
  // missed.
  static constexpr std::array<std::string_view, 3> kSwitches = {"enable-logging", "log-file", "log-level"};
  return std::binary_search(kSwitches.begin(), kSwitches.end(), name);
}

std::string BuildProxyServerList(std::string_view proxy_switch, const char* http_proxy, const char* https_proxy) {
  std::string members(proxy_switch);
  std::replace(members.begin(), members.end(), ',', ';');
  std::string list;
  const auto add = [&list](const std::string& entry) {
    if (!list.empty()) list += ';';
    list += entry;
  };
  // Asks for members by index until one is missing; `index` also advances past members that are
  // skipped for having no host.
  for (int index = 0;; ++index) {
    const std::optional<std::string_view> member = String_ListGetMember(members, ';', true, index);
    if (!member.has_value()) break;
    const std::string text(*member);
    // Chromium takes "host:port" per scheme; the port stays with its host.
    const std::string host(URL_ParseHost(text.c_str(), false));
    if (host.empty()) continue;
    const std::string_view scheme = URL_ParseProtocol(text.c_str());
    // An entry without "scheme=" is one that Chromium uses for all schemes.
    add(scheme.empty() ? host : std::string(scheme) + "=" + host);
  }
  if (http_proxy != nullptr && *http_proxy != '\0') add(std::string("http=") + http_proxy);
  if (https_proxy != nullptr && *https_proxy != '\0') add(std::string("https=") + https_proxy);
  return list;
}

std::string BuildProxyBypassList(const char* system_bypass) {
  std::string bypass = system_bypass != nullptr ? system_bypass : "";
  std::replace(bypass.begin(), bypass.end(), ',', ';');
  // Ensures one separator before the fixed entries: "a,b" and "a,b," both become "a;b;". An empty
  // list gets none, so the result does not start with ";".
  if (!bypass.empty() && bypass.back() != ';') bypass += ';';
  return bypass + "localhost;127.0.0.1";
}

std::string ChildProcessLabel(std::string_view parent, int index, std::string_view type) {
  char number[16];
  // At least two digits: 3 gives "03" and 100 gives "100". Sixteen bytes hold any 32-bit int with
  // sign and terminator.
  std::snprintf(number, sizeof(number), "%02d", index);
  std::string label = "--";
  label += switches::kDebugFileId;
  label += '=';
  if (!parent.empty()) {
    label += parent;
    label += '.';
  }
  label += "cef.";
  label += number;
  if (!type.empty()) {
    label += '.';
    label += type;
  }
  return label;
}

}  // namespace browser::cef
