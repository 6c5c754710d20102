// The object behind a skin window handle (skin/window/skin-window.h), for
// the files of skin/window/ only: the handle is a ClassStruct header and a
// pointer to this object, which does the work.
//
// Main thread, except the dropped paths (under their lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/web-browser-host.h"
#include "core/runtime/core-class.h"
#include "core/runtime/printable.h"
#include "core/ui/native-ui.h"
#include "skin/window/skin-window-view.h"

namespace skin {

// The script-visible behaviour flags and their initial values.
struct SkinWindowFlags {
  bool can_activate = true;
  bool can_close = false;
  bool can_move = true;
  bool can_show = true;
  bool can_hide = true;
  bool can_maximize = true;
  bool can_minimize = true;
  bool can_restore = true;
  bool is_activated = false;
  bool minimize_to_notification_area = false;
  bool use_notification_area = false;
};

class SkinWindow final : public WebBrowserHost,
                         public core::NativeWindowEvents,
                         public SkinWindowViewDelegate,
                         public core::MemoryTrackable {
 public:
  // `handle`: the handle that owns this object (its id is the window's id).
  explicit SkinWindow(void* handle);
  ~SkinWindow();
  SkinWindow(const SkinWindow&) = delete;
  SkinWindow& operator=(const SkinWindow&) = delete;

  void* GetHandle() const { return handle_; }
  const char* GetId() const { return static_cast<const char*>(handle_); }
  // Merges `config` (null: nothing) over the configuration and, with a
  // browser, creates and shows the native window.
  void LoadConfig(void* config);
  // One pump step; false once the window has finished.
  bool Process();
  // When the pump next has a step to take (Time_GetCurrent's clock): every
  // tick while the window embeds, unembeds or has finished; a main window
  // waiting for its page at its load time-out; else infinity.
  double NextProcessTime(double now) const;
  // The close protocol.
  void Close();

  void Loaded() { loaded_ = true; }
  bool IsLoaded() const { return loaded_; }
  std::string GetConfig(const char* key_path, const char* fallback) const;
  std::string GetTitle() const;
  void SetTitle(const char* title);
  void* GetNativeHandle() const { return native_; }
  void* GetBrowser() const { return browser_; }
  int GetState() const { return state_; }
  bool ExecuteScript(const char* name, const char* data);

  // Geometry limits (content size).
  int GetMinWidth() const { return min_width_; }
  int GetMinHeight() const { return min_height_; }
  int GetMaxWidth() const { return max_width_; }
  int GetMaxHeight() const { return max_height_; }
  void SetMinSize(int width, int height);
  void SetMaxSize(int width, int height);

  // A script frame change: events the operation causes before the next
  // turn of the loop carry "frameNotification" false.
  void BeginScriptFrameChange();
  void EndScriptFrameChange();
  bool GetFrameNotification() const { return frame_notification_; }
  // Whether the frame with its top-left corner at (x, y) has its far edges
  // within the int range of screen coordinates.
  bool FrameFitsAt(int x, int y) const;
  // Queues "Move" or "Size" for a geometry a script asked for (X11 answers a
  // loop turn later; an unchanged geometry raises nothing).
  // `x`, `y`: the frame's top-left corner; the event reports the origin
  // bottom-left on the primary screen.
  void QueueMove(int x, int y);
  void QueueSize(int width, int height);
  // The window came on screen or left it: "Show" / "Hide" unless that is
  // already known (the X server confirms a script's show a turn later).
  void NoteShown(bool shown);
  // A script maximised or restored the window: the window manager's
  // confirmation raises nothing more.
  void NoteMaximized(bool maximized) { maximized_ = maximized; }
  // A page-driven move or resize: the pointer is taken until the left
  // button goes up and the window follows it (OnDrag).
  void BeginDrag(bool resize);
  bool IsDragging() const { return moving_ || resizing_; }
  bool SetWindowFrame(const char* name);
  const char* GetWindowFrame() const;

  // The decoded "spriteSheet" image (core/ui/native-image.h); null when
  // there is none.
  void* GetSpriteSheet() const { return sprite_sheet_; }

  // The dialog queue (skin/window/skin-window-dialog.h).
  void* GetDialogs() const { return dialogs_; }

  std::vector<std::string> GetDroppedFilePaths();
  void SetDroppedFilePaths(std::vector<std::string> paths);

  SkinWindowFlags flags;

  // WebBrowserHost
  void* GetNativeWindow() override { return native_; }
  bool IsScriptOrigin(const char* url) override;
  void OnPageLoadFailed() override;
  void OnMainFrameLoadStart() override;
  bool SizesToContent() override;
  bool GetGeometry(WebBrowserHostGeometry* geometry) override;
  void SetSize(int width, int height) override;
  std::string GetWindowTitle() override { return GetTitle(); }
  std::string GetPopupFrame() override;
  void OnFilesDragged(std::vector<std::string> paths) override { SetDroppedFilePaths(std::move(paths)); }
  // core::NativeWindowEvents
  void OnCloseRequested() override { Close(); }
  void OnDockMenuAction(int64_t id) override;

  // The launcher menu holding the window's items (core/ui/native-menu.h);
  // null before the first setContextMenu.
  void* menu = nullptr;
  void OnActivated(bool active) override;
  void OnShown(bool shown) override;
  void OnConfigured(int x, int y, int frame_height, int width, int height) override;
  void OnStateChanged(bool maximized, bool minimized) override;
  void OnDrag(int x, int y, bool released) override;
  // SkinWindowViewDelegate
  void OnViewChange() override;
  void OnMouseLeave() override;
  bool MouseLeavePasses() override { return !moving_ && !resizing_ && !closed_; }
  // The off-screen view; null unless pages are drawn off screen.
  SkinWindowView* GetView() const { return view_.get(); }

 private:
  enum State { kEmbedding = 0, kNavigated = 1, kUnembedding = 2, kFinished = 3 };

  // True while the window may still wait for its page.
  bool LoadCheckPasses() const;
  void TimeOut();
  // Decodes the configuration's "spriteSheet" (skin/window/skin-window-icons.cpp).
  void LoadSpriteSheet();
  static bool RetryClose(void* window, void*);
  // The login manager's sleep and wake announcements ("Sleep", "Wake").
  static void OnSystemSleep(void* window, bool sleeping);
  static bool ResetFrameNotification(void* window, void*);
  // A screen point's or frame's y in bottom-left coordinates of the primary
  // screen (as given when there is no screen), computed in 64 bits and
  // kept to the int range.
  int BottomLeftY(int y, int64_t height) const;
  // The page-driven move's origin change: ignored while moves are not
  // allowed or when it is the origin last reported.
  void SetFrameOrigin(int x, int y);
  // The page-driven resize: the content size for a pointer at (x, y),
  // kept to the aspect ratio and the size limits.
  void ResizeTo(int x, int y);
  // The size limits and the aspect ratio as the window manager's hints.
  void ApplySizeHints();

  void* handle_ = nullptr;
  void* config_ = nullptr;
  void* dialogs_ = nullptr;
  void* browser_ = nullptr;
  void* native_ = nullptr;
  void* sprite_sheet_ = nullptr;
  std::unique_ptr<SkinWindowView> view_;
  int min_width_ = 0;
  int min_height_ = 0;
  int max_width_ = 0;
  int max_height_ = 0;
  double aspect_ratio_ = 0;
  double load_start_ = 0;
  double close_attempt_start_ = 0;
  // The geometry last reported in "Move" / "Size".
  int frame_x_ = 0;
  int frame_y_ = 0;
  int frame_width_ = 0;
  int frame_height_ = 0;
  // Height of the window manager's decoration (outer minus content).
  int decoration_height_ = 0;
  // Pointer position and frame (top-left origin, content size) when the
  // page-driven move or resize began.
  int drag_start_x_ = 0;
  int drag_start_y_ = 0;
  int drag_frame_x_ = 0;
  int drag_frame_y_ = 0;
  int drag_frame_width_ = 0;
  int drag_frame_height_ = 0;
  bool moving_ = false;
  bool resizing_ = false;
  // What the window's events last said.
  bool shown_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  // Delayed frame-notification resets queued, each holding a reference.
  int pending_resets_ = 0;
  bool close_retry_queued_ = false;
  bool frame_notification_ = true;
  bool is_popup_ = false;
  bool loaded_ = false;
  bool closed_ = false;
  State state_ = kEmbedding;
  std::mutex dropped_lock_;
  std::vector<std::string> dropped_paths_;
};

}  // namespace skin

// The handle: the header every handle starts with and the object.
struct SkinWindowHandle {
  ClassStruct header;
  skin::SkinWindow* object;
};

// The object of a handle; fatal for null or another class's handle.
skin::SkinWindow* SkinWindow_Object(void* window);
