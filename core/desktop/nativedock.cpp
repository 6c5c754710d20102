// Launcher progress state, its refresh rate and the launcher-entry signal.
#include "core/desktop/nativedock.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/desktop/bus.h"
#include "core/runtime/time.h"

namespace core {
namespace {

// Reached from 0.25 s after the last redraw. It also keeps SetAnimationFrame's single subtraction
// sufficient: from frame 20 the furthest step is 25, which becomes 5.
constexpr int kMaxFrameStep = 5;
constexpr const char kLauncherEntryPath[] = "/com/canonical/unity/launcherentry/tarnex";

std::string& ApplicationUri() {
  static std::string uri = "application://tarnex.desktop";
  return uri;
}

}  // namespace

NativeDockTileView::NativeDockTileView() : last_update_time_(Time_GetCurrent()) {}

void NativeDockTileView::SetProgress(int progress) {
  if (progress < kHidden || progress > 100 || progress == progress_) return;
  progress_ = progress;
  if (progress == kIndeterminate) {
    SetIndeterminate(true);
  } else {
    SetIndeterminate(false);
    // Hiding leaves the bar's percentage as it was, so -2 is not passed on as a fill level.
    if (progress != kHidden) indicator_.SetProgress(progress);
  }
  dirty_ = true;
}

// Does not mark the view dirty itself; SetProgress does so after calling it, and Refresh does
// while the stripes run.
void NativeDockTileView::SetIndeterminate(bool value) {
  if (value == indeterminate_) return;
  indeterminate_ = value;
  indicator_.SetIndeterminate(value);
}

void NativeDockTileView::SetQuicklist(std::string object_path) {
  if (object_path == quicklist_) return;
  quicklist_ = std::move(object_path);
  dirty_ = true;
}

void NativeDockTileView::Refresh() {
  const double now = Time_GetCurrent();
  const double elapsed = now - last_update_time_;
  // Leaves the dirty mark set, so a change made too soon is published by a later call.
  if (elapsed < kRefreshInterval) return;
  if (indeterminate_) {
    // At 0.125 s this is floor(2.5), 2 frames; after a one-second stall it is 5, not 20.
    const int step = static_cast<int>(std::min<double>(std::floor(elapsed * 20), kMaxFrameStep));
    indicator_.SetAnimationFrame(indicator_.GetAnimationFrame() + step);
    dirty_ = true;
  } else if (!dirty_) {
    // The time stamp stays old on purpose of the rate limit: after a quiet spell the next change
    // goes out on the first Refresh instead of waiting another interval.
    return;
  }
  last_update_time_ = now;
  Redisplay();
  dirty_ = false;
}

void NativeDockTileView::Redisplay() {
  GDBusConnection* bus = Desktop_GetBus(true);
  if (bus == nullptr) return;
  // True for -1 and for 0 to 100; just -2 hides the bar.
  const bool visible = progress_ >= kIndeterminate;
  // Frame 5 gives 5 / 20 = 0.25, and 50 percent gives 0.5.
  const double progress =
      indeterminate_ ? static_cast<double>(indicator_.GetAnimationFrame()) / NativeDockProgressIndicator::kStripePeriod
                     : static_cast<double>(indicator_.GetProgress()) / 100.0;
  // Lives on the stack and is consumed by the g_variant_new call below, so it needs no clearing. A
  // return added in between would have to clear it.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  if (!quicklist_.empty())
    g_variant_builder_add(&properties, "{sv}", "quicklist", g_variant_new_string(quicklist_.c_str()));
  g_dbus_connection_emit_signal(bus, nullptr, kLauncherEntryPath, "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", ApplicationUri().c_str(), &properties), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // Gives back the reference obtained from Desktop_GetBus; the early return above has none to
  // release.
  g_object_unref(bus);
}

void NativeDockTileView::SetApplicationUri(std::string uri) { ApplicationUri() = std::move(uri); }

const std::string& NativeDockTileView::GetApplicationUri() { return ApplicationUri(); }

}  // namespace core
