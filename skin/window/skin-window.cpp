/*
 * Takes one skin window from its configuration to its teardown. LoadConfig merges the settings,
 * creates the native window and embeds the browser; Process then moves state_ forward one step at
 * a time, and Close or TimeOut turns it towards unembedding. Delayed work sits in the event queue
 * under this object's address, so both Close and the destructor must clear it. Native geometry
 * changes pass through QueueMove and QueueSize, which drop repeats and label each event as the
 * script's or not. Only the dropped paths are guarded by a lock.
 */
#include "skin/window/skin-window-object.h"

#include <algorithm>
#include <limits>

#include "browser/web-browser.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/desktop/sleep-watch.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"
#include "core/threads/eventqueue.h"
#include "core/ui/native-image.h"
#include "core/ui/native-menu.h"
#include "core/ui/native-taskbar.h"
#include "core/web/url.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/l10n/l10n.h"
#include "skin/window/skin-window-dialog.h"
#include "skin/window/skin-window.h"

namespace skin {
namespace {

// Both times are in seconds, which makes about 120 attempts before Close goes on regardless.
constexpr double kCloseRetry = 0.25;
constexpr double kCloseGiveUp = 30;
constexpr size_t kStallDataShown = 256;

// A page of the skin that is missing or cannot be read shows as a blank
// window (the content server answers 404 with no body): the log says which
// file the window asked for.
void CheckSkinPage(const std::string& url) {
  const std::string content = SkinApp_GetContentUrl();
  // Addresses outside the skin's content are not looked up. The check only logs: Process navigates
  // whatever it finds.
  if (content.empty() || !url.starts_with(content)) return;
  const std::string path = URL_ParsePath(url.c_str(), false);
  std::string name;
  SkinFile* file = SkinFile_Create();
  // The path starts with a slash, which is skipped: "/main.html" is looked up as "main.html". A
  // bare "/" names no file and counts as unreadable.
  const bool readable =
      path.size() > 1 && SkinFile_NormalizeName(path.c_str() + 1, &name) && SkinFile_Open(file, name.c_str());
  // The file was opened only as a probe and is deleted whether or not that worked.
  SkinFile_Delete(&file);
  if (!readable)
    LOG_ERROR("Unable to open the window's page (%s in %s)", path.size() > 1 ? path.c_str() + 1 : path.c_str(),
              SkinFile_GetAttachedPath());
}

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
  // "windowFrame" may be a dictionary or a plain style name. The low two bits of the code hold the
  // style and 4 marks a resizable frame: a popup (2) that is resizable gives 6, and 6 & 3 is still
  // 2. The plain form adds no resizable bit.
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
    // Punctuation stays, so the shape of the data can still be read: {"id": 42} is logged as
    // {"**": **}.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = '*';
  }
  return masked;
}

}  // namespace

SkinWindow::SkinWindow(void* handle)
    : handle_(handle), config_(DefaultConfig()), dialogs_(SkinWindowDialog_Create()) {
  SkinWindowDialog_SetSkinWindowHandle(dialogs_, handle_);
  // There may be no browser; the window then lives without a native window until it is closed or
  // times out.
  browser_ = WebBrowser_Create();
  if (browser_ != nullptr) SkinWindowDialog_SetUseThread(dialogs_, WebBrowser_IsSync(browser_));
}

SkinWindow::~SkinWindow() {
  // The order matters. Queued calls carry this pointer and must go first; the view withdraws its
  // callback from the browser, so it goes before the browser is released; the native window
  // outlasts both.
  EventQueue_RemoveInstance(nullptr, this);
  view_.reset();
  if (browser_ != nullptr) WebBrowser_Release(&browser_);
  // Matches LoadConfig, which adds the sleep watch only once the native window exists.
  if (native_ != nullptr) {
    SleepWatch_Remove(OnSystemSleep, this);
    NativeWindow_ClearDockItems(native_);
  }
  NativeWindow_Destroy(&native_);
  NativeImage_Release(&sprite_sheet_);
  SkinWindowDialog_Delete(&dialogs_);
  Dictionary_Release(&config_);
}

void SkinWindow::LoadConfig(void* config) {
  // The load time-out counts from here, not from the navigation.
  load_start_ = Time_GetCurrent();
  state_ = kEmbedding;
  if (config != nullptr) Dictionary_Merge(config_, config, kDictionaryMergeOverwrite);
  LoadSpriteSheet();
  // state_ is already kEmbedding, so Process can still end a window without a browser at its load
  // time-out.
  if (browser_ == nullptr) return;
  Dictionary_GetInt32ByPath(config_, "minWidth", &min_width_);
  Dictionary_GetInt32ByPath(config_, "minHeight", &min_height_);
  Dictionary_GetInt32ByPath(config_, "maxWidth", &max_width_);
  Dictionary_GetInt32ByPath(config_, "maxHeight", &max_height_);
  min_width_ = std::max(min_width_, 1);
  min_height_ = std::max(min_height_, 1);
  // A maximum of 0 or less means no limit. A positive one is raised to the minimum: minimum 600
  // with maximum 400 gives 600.
  if (max_width_ > 0) max_width_ = std::max(max_width_, min_width_);
  if (max_height_ > 0) max_height_ = std::max(max_height_, min_height_);
  void* ratio = nullptr;
  double width = 0, height = 0;
  if (Dictionary_GetDictionaryByPath(config_, "aspectRatio", &ratio)) {
    // The height counts as at least 1, which rules out a division by zero; 16 by 9 gives about
    // 1.78. If either value is missing the ratio stays as it was.
    if (Dictionary_GetFloatByPath(ratio, "width", &width) && Dictionary_GetFloatByPath(ratio, "height", &height))
      aspect_ratio_ = width / std::max(height, 1.0);
  } else {
    Dictionary_GetFloatByPath(config_, "aspectRatio", &aspect_ratio_);
  }
  const int frame = FrameCode(config_);
  is_popup_ = (frame & 3) == 2;
  native_ = NativeWindow_Create(this, min_width_, min_height_, frame);
  if (native_ == nullptr) return;
  SleepWatch_Add(OnSystemSleep, this);
  ApplySizeHints();
  // Records the size the window was created with, so that a native report of the same size queues
  // no "Size" event.
  frame_width_ = min_width_;
  frame_height_ = min_height_;
  const std::optional<std::string>& title = Dictionary_GetStringByPath(config_, "title");
  SetTitle(SkinApp_ExpandString(L10N::Get().LocalizeString(title ? title->c_str() : "")).c_str());
  // The view comes before the embedding, so its frame callback is in place when the browser begins
  // to draw.
  if (SkinWindowView::IsWindowless()) view_ = std::make_unique<SkinWindowView>(browser_, native_, this);
  WebBrowser_Embed(browser_, static_cast<WebBrowserHost*>(this), config_);
  // Centred before it is shown, so the user does not see it jump.
  SkinWindow_Center(handle_);
  bool visible = false;
  if (Dictionary_GetBooleanByPath(config_, "visible", &visible) && visible) SkinWindow_Show(handle_);
}

void SkinWindow::SetMinSize(int width, int height) {
  min_width_ = std::max(width, 0);
  min_height_ = std::max(height, 0);
  ApplySizeHints();
}

void SkinWindow::SetMaxSize(int width, int height) {
  // Unlike in the configuration, 0 does not lift the limit while there is a minimum: with minimum
  // 600, a width of 0 becomes 600.
  max_width_ = std::max(min_width_, width);
  max_height_ = std::max(min_height_, height);
  ApplySizeHints();
}

// The window manager keeps a user's resize to the limits a page-driven
// resize keeps to. A minimum set after the maximum raises the maximum the
// window manager gets: contradicting hints leave its choice undefined.
void SkinWindow::ApplySizeHints() {
  if (native_ == nullptr) return;
  // Only the hint is raised; the member keeps its value. With maximum 700 and a later minimum of
  // 800, the window manager gets 800 and max_width_ stays 700.
  const int max_width = max_width_ > 0 ? std::max(max_width_, min_width_) : 0;
  const int max_height = max_height_ > 0 ? std::max(max_height_, min_height_) : 0;
  NativeWindow_SetSizeHints(native_, min_width_, min_height_, max_width, max_height, aspect_ratio_);
}

void SkinWindow::BeginScriptFrameChange() { frame_notification_ = false; }

void SkinWindow::EndScriptFrameChange() {
  // The flag is reset from the queue and not here, so native events handled before that pass still
  // count as the script's. The reference keeps the window alive until then, and the counter lets
  // Close give back references whose resets it removes.
  SkinWindow_AddRef(handle_);
  ++pending_resets_;
  EventQueue_AddDelay(nullptr, this, 0, nullptr, 0, ResetFrameNotification);
}

bool SkinWindow::ResetFrameNotification(void* window, void*) {
  auto* self = static_cast<SkinWindow*>(window);
  self->frame_notification_ = true;
  --self->pending_resets_;
  // Release clears the pointer it is given and may delete the window, so it gets a local copy and
  // comes last; self must not be used after it.
  void* handle = self->handle_;
  SkinWindow_Release(&handle);
  return true;
}

void SkinWindow::QueueMove(int x, int y) {
  if (x == frame_x_ && y == frame_y_) return;
  // Stored before the event is queued, so a later native report of the same position is taken for
  // a repeat.
  frame_x_ = x;
  frame_y_ = y;
  // The y sent is worked out from the full frame height. That sum is made in 64 bits because two
  // large ints could overflow.
  NotificationCenter_FireAfterDelayWithJSON("SkinWindow", "Move", GetId(), 0,
                                            "{\"frameNotification\": %s, \"x\": %d, \"y\": %d}",
                                            frame_notification_ ? "true" : "false", x,
                                            BottomLeftY(y, int64_t{frame_height_} + decoration_height_));
}

void SkinWindow::QueueSize(int width, int height) {
  if (width == frame_width_ && height == frame_height_) return;
  // frame_height_ also goes into the y of the next "Move", so it has to follow each change of
  // size.
  frame_width_ = width;
  frame_height_ = height;
  NotificationCenter_FireAfterDelayWithJSON("SkinWindow", "Size", GetId(), 0,
                                            "{\"frameNotification\": %s, \"width\": %d, \"height\": %d}",
                                            frame_notification_ ? "true" : "false", width, height);
}

bool SkinWindow::SetWindowFrame(const char* name) {
  const int code = NativeWindow_TranslateFrameString(name != nullptr ? name : "");
  // Recorded even when there is no native window or it refuses the frame, and GetWindowFrame
  // trusts this flag before the native frame.
  is_popup_ = (code & 3) == 2;
  return native_ != nullptr && NativeWindow_SetFrame(native_, code);
}

const char* SkinWindow::GetWindowFrame() const {
  if (is_popup_) return "Popup";
  // The mask removes the resizable bit, so code 4 is named like code 0.
  return NativeWindow_TranslateFrame(native_ != nullptr ? NativeWindow_GetFrame(native_) & 3 : 0);
}

std::vector<std::string> SkinWindow::GetDroppedFilePaths() {
  // The lock covers the copy made for the caller, so a drop on another thread cannot change the
  // list halfway.
  std::lock_guard<std::mutex> lock(dropped_lock_);
  return dropped_paths_;
}

void SkinWindow::SetDroppedFilePaths(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(dropped_lock_);
  dropped_paths_ = std::move(paths);
}

std::string SkinWindow::GetConfig(const char* key_path, const char* fallback) const {
  void* container = nullptr;
  void* item = nullptr;
  const char* value = nullptr;
  int length = 0;
  if (!Dictionary_ItemFindByPath(config_, key_path, &container, &item) ||
      !Dictionary_ItemGetBufferPtr(container, item, &value, &length))
    return fallback != nullptr ? fallback : "";
  // Copied by its length while the dictionary still holds the text, so the result outlives later
  // changes to the configuration.
  return std::string(value, static_cast<size_t>(length));
}

std::string SkinWindow::GetTitle() const { return native_ != nullptr ? NativeWindow_GetTitle(native_) : ""; }

void SkinWindow::SetTitle(const char* title) {
  if (native_ != nullptr) NativeWindow_SetTitle(native_, core::DecodeHtml(title).c_str());
}

bool SkinWindow::IsScriptOrigin(const char* url) {
  const std::string content = SkinApp_GetContentUrl();
  // An empty content address is refused explicitly, since every string starts with the empty one
  // and any page would pass.
  return url != nullptr && !content.empty() && std::string_view(url).starts_with(content);
}

void SkinWindow::OnPageLoadFailed() {
  // The user must be able to close a window whose page will never ask to.
  flags.can_close = true;
  SetWindowFrame("Normal");
  // Script objects still alive would make Close keep retrying for up to 30 seconds.
  Interop_RemoveInstancesActiveInRequester(handle_);
}

void SkinWindow::OnMainFrameLoadStart() { Interop_RemoveInstancesActiveInRequester(handle_); }

bool SkinWindow::SizesToContent() { return !SkinWindow_GetWindowResizable(handle_); }

bool SkinWindow::GetGeometry(WebBrowserHostGeometry* geometry) {
  NativeScreenInfo screen;
  if (native_ == nullptr || !NativeScreenInfo_Get(native_, &screen)) return false;
  geometry->screen_width = screen.width;
  geometry->screen_height = screen.height;
  geometry->min_width = min_width_;
  geometry->min_height = min_height_;
  geometry->max_width = max_width_;
  geometry->max_height = max_height_;
  // The other fields are filled by now, so a caller may rely on the geometry only when the answer
  // is true.
  return SkinWindow_GetSize(handle_, &geometry->width, &geometry->height);
}

void SkinWindow::SetSize(int width, int height) { SkinWindow_SetSize(handle_, width, height); }
std::string SkinWindow::GetPopupFrame() { return SkinWindow_GetPopupFrame(handle_); }

bool SkinWindow::ExecuteScript(const char* name, const char* data) {
  // The shortened name is the one called, not just the one logged, so callback names must differ
  // within their first 35 characters.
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
  // A visible window passes however long it takes, since the time-out is meant for windows the
  // user cannot see.
  if (native_ != nullptr && NativeWindow_IsVisible(native_)) return true;
  // With a start at 100 and a time-out of 30, the check passes up to and including 130.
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
  // Close acts only on a navigated window when there is a browser, so a window stuck in embedding
  // has to be taken down here. Live script objects are not waited for.
  WebBrowser_Unembed(browser_);
  state_ = kUnembedding;
}

bool SkinWindow::Process() {
  NativeTaskbar_Refresh();
  switch (state_) {
    case kEmbedding:
      // Polled on each pass until the browser is embedded; the change of state then keeps the
      // navigation from happening twice.
      if (browser_ != nullptr && WebBrowser_CheckEmbed(browser_)) {
        // The page learns its window from the query ("window=<id>").
        const std::string url = SkinApp_GetWindowUrl(GetId(), config_);
        CheckSkinPage(url);
        WebBrowser_Navigate(browser_, url.c_str());
        state_ = kNavigated;
      }
      // Applies to any window while embedding, even in the step that has just navigated. Once
      // navigated, only the main window is still checked.
      if (!LoadCheckPasses()) TimeOut();
      return true;
    case kNavigated:
      if (loaded_ || !SkinApp_IsMainWindow(GetId())) return true;
      if (!LoadCheckPasses()) TimeOut();
      return true;
    case kUnembedding:
      // Unembedding takes time, so the state holds until the browser no longer reports itself
      // embedded. The next pass then answers false.
      if (browser_ == nullptr || !WebBrowser_CheckEmbed(browser_)) state_ = kFinished;
      return true;
    case kFinished:
      Interop_RemoveInstancesActiveInRequester(handle_);
      return false;
  }
  LOG_ERROR("Unknown state in SkinWindow (%d)", int(state_));
  return true;
}

double SkinWindow::NextProcessTime(double now) const {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // The other states are polled, so their next step is due at once.
  if (state_ != kNavigated) return now;
  // Infinity means the pump has nothing to do here until something else, such as Close, changes
  // the state.
  if (loaded_ || !SkinApp_IsMainWindow(GetId())) return kNever;
  double timeout = 0;
  if (!Dictionary_GetFloatByPath(config_, "loadTimeout", &timeout) || timeout <= 0) return kNever;
  return load_start_ + timeout;
}

void SkinWindow::OnSystemSleep(void* window, bool sleeping) {
  auto* self = static_cast<SkinWindow*>(window);
  if (sleeping) {
    LOG_INFO("System - Sleep (snooze)");
  } else {
    LOG_INFO("System - Sleep (awake)");
  }
  NotificationCenter_Fire("SkinWindow", sleeping ? "Sleep" : "Wake", self->GetId(), nullptr);
}

bool SkinWindow::RetryClose(void* window, void*) {
  auto* self = static_cast<SkinWindow*>(window);
  // Cleared before the call, because Close queues the next attempt only while no retry is marked
  // as queued.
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
  // Only a loaded page can answer the "Close" event; one that never loaded is closed without being
  // asked.
  if (!flags.can_close && loaded_) {
    NotificationCenter_Fire("SkinWindow", "Close", GetId(), nullptr);
    return;
  }
  const int live = Interop_InstancesActiveInRequester(handle_);
  if (live > 0) {
    // 0 means no attempt is under way, so retries keep the first time. Starting at 100, the window
    // waits while objects live until 130, and the first attempt after that goes on.
    if (close_attempt_start_ == 0) close_attempt_start_ = Time_GetCurrent();
    if (Time_GetCurrent() - close_attempt_start_ <= kCloseGiveUp) {
      // One retry at a time: closing again while waiting must not add a second timer.
      if (!close_retry_queued_) {
        close_retry_queued_ = true;
        EventQueue_AddDelay(nullptr, this, kCloseRetry, nullptr, 0, RetryClose);
      }
      return;
    }
    close_attempt_start_ = Time_GetCurrent();
    LOG_WARNING("%d native instance(s) leaked", live);
  }
  // Set before the teardown, so a call to Close from within it returns at once.
  closed_ = true;
  EventQueue_RemoveInstance(nullptr, this);
  // The resets just dropped from the queue held references.
  frame_notification_ = true;
  // Release clears its argument, hence the fresh copy each time. The caller must see to it that
  // another reference remains, as members are still used below.
  for (; pending_resets_ > 0; --pending_resets_) {
    void* handle = handle_;
    SkinWindow_Release(&handle);
  }
  WebBrowser_Unembed(browser_);
  state_ = kUnembedding;
  // The view goes while browser_ is still held, because its destructor calls the browser.
  view_.reset();
  // Only hidden here; the native window is destroyed with the object, after the pump has finished.
  if (native_ != nullptr) NativeWindow_Hide(native_);
}

}  // namespace skin
