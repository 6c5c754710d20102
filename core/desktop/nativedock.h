// Launcher progress: the application's launcher entry shows a progress bar,
// or a moving stripe pattern while the extent of the work is not known.
//
// NativeDockTileView keeps the state the native UI layer sets (progress,
// overlay image, dirty mark) and, at most once per 0.125 s, publishes it on
// the session bus as the launcher-entry "Update" signal
// (com.canonical.Unity.LauncherEntry) for the application URI
// ("application://tarnex.desktop" unless set): "progress" is the percentage
// over 100 (the stripe offset over 20 while indeterminate) and
// "progress-visible" whether a bar shows. Overlay images are kept but not
// published: launchers have no place for them.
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
  // Callers that set an image also mark the view dirty.
  const std::string& GetOverlayImage() const { return overlay_image_; }
  void SetOverlayImage(std::string path) { overlay_image_ = std::move(path); }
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
  std::string overlay_image_;
};

}  // namespace core
