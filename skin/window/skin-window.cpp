#include "skin/window/skin-window.h"

#include <algorithm>

#include "browser/web-browser.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"
#include "core/threads/eventqueue.h"
#include "skin/app/skin-app.h"
#include "skin/l10n/l10n.h"

namespace skin {
namespace {

constexpr double kCloseRetry = 0.25;
constexpr double kCloseGiveUp = 30;
constexpr size_t kStallDataShown = 256;

void* DefaultConfig() {
  void* config = Dictionary_Create();
  Dictionary_SetCaseSensitive(config, false);
  Dictionary_SetStringByPath(config, "title", "Host");
  Dictionary_SetStringByPath(config, "url", "");
  Dictionary_SetStringByPath(config, "spriteSheet", "");
  Dictionary_SetIntByPath(config, "minWidth", 600);
  Dictionary_SetIntByPath(config, "minHeight", 400);
  Dictionary_SetIntByPath(config, "loadTimeout", 30);
  Dictionary_SetStringByPath(config, "windowFrame.style", "Normal");
  Dictionary_SetBooleanByPath(config, "windowFrame.resizable", false);
  for (const char* key : {"useNotificationArea", "minimizeToNotificationArea", "ie.debug", "cef.webGl",
                          "cef.localStorage", "cef.pageCache", "cef.databases", "cef.developerTools"})
    Dictionary_SetBooleanByPath(config, key, false);
  Dictionary_SetBooleanByPath(config, "cef.webSecurity", true);
  return config;
}

// The frame style code of the configuration.
int FrameCode(void* config) {
  void* frame = nullptr;
  if (Dictionary_GetDictionaryByPath(config, "windowFrame", &frame)) {
    bool resizable = false;
    Dictionary_GetBooleanByPath(frame, "resizable", &resizable);
    const std::optional<std::string>& style = Dictionary_GetStringByPath(frame, "style");
    return (style ? NativeWindow_TranslateFrameString(style->c_str()) : 0) + (resizable ? 4 : 0);
  }
  const std::optional<std::string>& style = Dictionary_GetStringByPath(config, "windowFrame");
  return style ? NativeWindow_TranslateFrameString(style->c_str()) : 0;
}

// The stall line shows what kind of data held the page up, not the data:
// callbacks carry ids and user input.
std::string MaskedData(const char* data) {
  std::string masked(data != nullptr ? data : "");
  if (masked.size() > kStallDataShown) masked.resize(kStallDataShown);
  for (char& c : masked) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = '*';
  }
  return masked;
}

}  // namespace

SkinWindow::SkinWindow(void* config, bool is_main) : config_(DefaultConfig()), is_main_(is_main) {
  browser_ = WebBrowser_Create();
  LoadConfig(config);
}

SkinWindow::~SkinWindow() {
  EventQueue_RemoveInstance(nullptr, this);
  if (browser_ != nullptr) WebBrowser_Release(&browser_);
  NativeWindow_Destroy(&native_);
  Dictionary_Release(&config_);
}

void SkinWindow::LoadConfig(void* config) {
  load_start_ = Time_GetCurrent();
  if (config != nullptr) Dictionary_Merge(config_, config, kDictionaryMergeOverwrite);
  if (browser_ == nullptr) return;
  Dictionary_GetInt32ByPath(config_, "minWidth", &min_width_);
  Dictionary_GetInt32ByPath(config_, "minHeight", &min_height_);
  Dictionary_GetInt32ByPath(config_, "maxWidth", &max_width_);
  Dictionary_GetInt32ByPath(config_, "maxHeight", &max_height_);
  min_width_ = std::max(min_width_, 1);
  min_height_ = std::max(min_height_, 1);
  if (max_width_ > 0) max_width_ = std::max(max_width_, min_width_);
  if (max_height_ > 0) max_height_ = std::max(max_height_, min_height_);
  void* ratio = nullptr;
  double width = 0, height = 0;
  if (Dictionary_GetDictionaryByPath(config_, "aspectRatio", &ratio)) {
    if (Dictionary_GetFloatByPath(ratio, "width", &width) && Dictionary_GetFloatByPath(ratio, "height", &height))
      aspect_ratio_ = width / std::max(height, 1.0);
  } else {
    Dictionary_GetFloatByPath(config_, "aspectRatio", &aspect_ratio_);
  }
  native_ = NativeWindow_Create(this, min_width_, min_height_, FrameCode(config_));
  if (native_ == nullptr) return;
  NativeWindow_SetMinimumSize(native_, min_width_, min_height_);
  const std::optional<std::string>& title = Dictionary_GetStringByPath(config_, "title");
  SetTitle(SkinApp_ExpandString(L10N::Get().LocalizeString(title ? title->c_str() : "")).c_str());
  WebBrowser_Embed(browser_, static_cast<WebBrowserHost*>(this), config_);
  NativeWindow_Center(native_);
  bool visible = false;
  if (Dictionary_GetBooleanByPath(config_, "visible", &visible) && visible) NativeWindow_Show(native_);
}

std::string SkinWindow::GetConfig(const char* key_path, const char* fallback) const {
  void* container = nullptr;
  void* item = nullptr;
  const char* value = nullptr;
  int length = 0;
  if (!Dictionary_ItemFindByPath(config_, key_path, &container, &item) ||
      !Dictionary_ItemGetBufferPtr(container, item, &value, &length))
    return fallback != nullptr ? fallback : "";
  return std::string(value, static_cast<size_t>(length));
}

std::string SkinWindow::GetTitle() const { return native_ != nullptr ? NativeWindow_GetTitle(native_) : ""; }

void SkinWindow::SetTitle(const char* title) {
  if (native_ != nullptr) NativeWindow_SetTitle(native_, core::DecodeHtml(title).c_str());
}

bool SkinWindow::IsScriptOrigin(const char* url) {
  const std::string content = SkinApp_GetContentUrl();
  return url != nullptr && !content.empty() && std::string_view(url).starts_with(content);
}

void SkinWindow::OnPageLoadFailed() {
  // The user must be able to close a window whose page will never ask to.
  can_close_ = true;
  if (native_ != nullptr) NativeWindow_SetFrame(native_, 0);
  Interop_RemoveInstancesActiveInRequester(this);
}

bool SkinWindow::ExecuteScript(const char* name, const char* data) {
  const std::string short_name = std::string(name != nullptr ? name : "").substr(0, 35);
  const double start = Time_GetCurrent();
  const bool result = WebBrowser_ExecuteScript(browser_, short_name.c_str(), data);
  if (Time_GetCurrent() - start >= 1)
    LOG_DEBUG("One of the javascript callbacks is stalling the ui thread (%s) (%s)", short_name.c_str(),
              MaskedData(data).c_str());
  return result;
}

bool SkinWindow::LoadCheckPasses() const {
  double timeout = 0;
  if (!Dictionary_GetFloatByPath(config_, "loadTimeout", &timeout) || timeout <= 0) return true;
  if (native_ != nullptr && NativeWindow_IsVisible(native_)) return true;
  return Time_GetCurrent() - load_start_ <= timeout;
}

void SkinWindow::TimeOut() {
  if (browser_ == nullptr) {
    double timeout = 0;
    Dictionary_GetFloatByPath(config_, "loadTimeout", &timeout);
    LOG_INFO("Headless window closed at its load time-out (%g s): there is no browser to show it", timeout);
    state_ = kUnembedding;
    return;
  }
  LOG_ERROR("Timeout waiting for window to load");
  NativeWindow_MessageBox(native_, "Timeout waiting for window to load", "Host", 16);
  WebBrowser_Unembed(browser_);
  state_ = kUnembedding;
}

bool SkinWindow::Process() {
  switch (state_) {
    case kEmbedding:
      if (browser_ != nullptr && WebBrowser_CheckEmbed(browser_)) {
        const std::optional<std::string>& url = Dictionary_GetStringByPath(config_, "url");
        WebBrowser_Navigate(browser_, SkinApp_ExpandString(url ? *url : "").c_str());
        state_ = kNavigated;
      }
      if (!LoadCheckPasses()) TimeOut();
      return true;
    case kNavigated:
      if (loaded_ || !is_main_) return true;
      if (!LoadCheckPasses()) TimeOut();
      return true;
    case kUnembedding:
      if (browser_ == nullptr || !WebBrowser_CheckEmbed(browser_)) state_ = kFinished;
      return true;
    case kFinished:
      Interop_RemoveInstancesActiveInRequester(this);
      return false;
  }
  LOG_ERROR("Unknown state in SkinWindow (%d)", int(state_));
  return true;
}

bool SkinWindow::RetryClose(void* window, void*) {
  auto* self = static_cast<SkinWindow*>(window);
  self->close_retry_queued_ = false;
  self->Close();
  return true;
}

void SkinWindow::Close() {
  if (browser_ == nullptr && state_ == kEmbedding) {
    state_ = kUnembedding;  // nothing on screen to take down
    return;
  }
  if (closed_ || state_ != kNavigated) return;
  if (!can_close_ && loaded_) {
    NotificationCenter_Fire("SkinWindow", "Close", GetId(), nullptr);
    return;
  }
  const int live = Interop_InstancesActiveInRequester(this);
  if (live > 0) {
    if (close_attempt_start_ == 0) close_attempt_start_ = Time_GetCurrent();
    if (Time_GetCurrent() - close_attempt_start_ <= kCloseGiveUp) {
      if (!close_retry_queued_) {
        close_retry_queued_ = true;
        EventQueue_AddDelay(nullptr, this, kCloseRetry, nullptr, 0, RetryClose);
      }
      return;
    }
    close_attempt_start_ = Time_GetCurrent();
    LOG_WARNING("%d native instance(s) leaked", live);
  }
  closed_ = true;
  EventQueue_RemoveInstance(nullptr, this);
  WebBrowser_Unembed(browser_);
  state_ = kUnembedding;
  if (native_ != nullptr) NativeWindow_Hide(native_);
}

}  // namespace skin
