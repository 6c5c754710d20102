// Launcher progress: the application's launcher entry shows a progress bar,
// or a moving stripe pattern while the extent of the work is not known.
//
// NativeDockTileView keeps the state the native UI layer sets (progress,
// overlay image, dirty mark) and, at most once per 0.125 s, publishes it on
// the session bus as the launcher-entry "Update" signal
// (com.canonical.Unity.LauncherEntry) for the application URI
// ("application://tarnex.desktop" unless set): "progress" is the percentage
// over 100 (the stripe offset over 20 while indeterminate),
// "progress-visible" whether a bar shows and, once set, "quicklist" the
// object path of the launcher menu (a dbusmenu on the same connection).
// Overlay images are kept but not published: launchers have no place for
// them.
//
// Main thread only.
#pragma once

#include <string>

namespace core {

// The bar: its stripe offset, mode and percentage.
class NativeDockProgressIndicator {
 public:
  struct Color {
    double red, green, blue, alpha;
  };
  static constexpr Color kBarColor = {0.1171875, 0.40625, 0.81640625, 1.0};
  static constexpr int kStripePeriod = 20;

  int GetAnimationFrame() const { return animation_frame_; }
  // Values above 20 are reduced by 20.
  void SetAnimationFrame(int frame) { animation_frame_ = frame > kStripePeriod ? frame - kStripePeriod : frame; }
  bool GetIndeterminate() const { return indeterminate_; }
  void SetIndeterminate(bool value) { indeterminate_ = value; }
  int GetProgress() const { return progress_; }
  void SetProgress(int percent) { progress_ = percent; }
  const Color& GetBarColor() const { return bar_color_; }
  void SetBarColor(const Color& color) { bar_color_ = color; }

 private:
  int animation_frame_ = 0;
  bool indeterminate_ = false;
  int progress_ = 0;
  Color bar_color_ = kBarColor;
};

class NativeDockTileView {
 public:
  static constexpr int kHidden = -2;
  static constexpr int kIndeterminate = -1;
  static constexpr double kRefreshInterval = 0.125;

  // Hidden, not dirty, last update now.
  NativeDockTileView();

  int GetProgress() const { return progress_; }
  // -2 hides the bar, -1 shows the stripes, 0 to 100 a filled bar. Values
  // outside -2..100 and the current value change nothing; any other marks
  // the view dirty.
  void SetProgress(int progress);
  bool GetIndeterminate() const { return indeterminate_; }
  // On a change, passes the mode to the bar.
  void SetIndeterminate(bool value);
  bool GetDirty() const { return dirty_; }
  void SetDirty(bool value) { dirty_ = value; }
  // An image of the caller's (core/ui/native-image.h), not owned; callers
  // that set one also mark the view dirty.
  void* GetOverlayImage() const { return overlay_image_; }
  void SetOverlayImage(void* image) { overlay_image_ = image; }
  // The launcher menu's object path ("" none); a change marks the view dirty.
  const std::string& GetQuicklist() const { return quicklist_; }
  void SetQuicklist(std::string object_path);
  const NativeDockProgressIndicator& GetProgressIndicator() const { return indicator_; }

  // Called often from the main loop: at least 0.125 s after the last redraw,
  // advances the stripes (20 per second, at most 5 at once) while
  // indeterminate, and publishes the state when it changed.
  void Refresh();

  // The launcher entry the signal names (a desktop file's application URI).
  static void SetApplicationUri(std::string uri);
  static const std::string& GetApplicationUri();

 private:
  void Redisplay();

  NativeDockProgressIndicator indicator_;
  int progress_ = kHidden;
  bool indeterminate_ = false;
  double last_update_time_;
  bool dirty_ = false;
  void* overlay_image_ = nullptr;
  std::string quicklist_;
};

}  // namespace core
