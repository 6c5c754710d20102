// The progress window on GTK 3.
#include "core/ui/native-progress.h"

#include "core/linux/gtk3-library.h"

using core::linux_gtk::Gtk3;
using core::linux_gtk::Gtk3_Get;

namespace {

// What the void* handle from NativeProgress_Open points to; the bar is kept beside its window so
// that the fraction can be set without a search.
struct NativeProgress {
  void* window;
  void* bar;
};

constexpr int kWidth = 400;
constexpr int kHeight = 114;
constexpr int kInset = 20;
// The window width less an inset on both sides: 400 - 2 * 20 = 360.
constexpr int kLineWidth = 360;
constexpr int kLineHeight = 20;
constexpr int kTextTop = 30;
constexpr int kBarTop = 60;

}  // namespace

// Null when Gtk3_Get has nothing to offer. The two functions below dereference their handle, so a
// null result must not reach them.
void* NativeProgress_Open(const char* title, const char* text) {
  const Gtk3* gtk = Gtk3_Get();
  if (gtk == nullptr) return nullptr;
  void* window = gtk->window_new(core::linux_gtk::kWindowTopLevel);
  gtk->window_set_title(window, title);
  gtk->window_set_resizable(window, 0);
  gtk->widget_set_size_request(window, kWidth, kHeight);
  gtk->window_set_position(window, core::linux_gtk::kPositionCenter);
  void* fixed = gtk->fixed_new();
  void* label = gtk->label_new(text);
  gtk->label_set_xalign(label, 0);
  gtk->widget_set_size_request(label, kLineWidth, kLineHeight);
  gtk->fixed_put(fixed, label, kInset, kTextTop);
  void* bar = gtk->progress_bar_new();
  gtk->widget_set_size_request(bar, kLineWidth, kLineHeight);
  gtk->progress_bar_set_fraction(bar, 0);
  gtk->fixed_put(fixed, bar, kInset, kBarTop);
  gtk->container_add(window, fixed);
  gtk->widget_show_all(window);
  gtk->window_present(window);
  return new NativeProgress{window, bar};
}

void NativeProgress_SetFraction(void* window, double fraction) {
  Gtk3_Get()->progress_bar_set_fraction(static_cast<NativeProgress*>(window)->bar, fraction);
}

void NativeProgress_Close(void* window) {
  auto* progress = static_cast<NativeProgress*>(window);
  // Destroying the window takes the container, label and bar inside it along, so the bar pointer
  // is dead from here and only the record is left to free.
  Gtk3_Get()->widget_destroy(progress->window);
  delete progress;
}
