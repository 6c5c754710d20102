/*
 * Fills a table of GTK 3 function pointers at run time and starts the toolkit, so that callers
 * reach GTK through the table alone. The first Gtk3_Get call runs Load, and its outcome, table or
 * null, is kept for the later ones. Load goes strictly in order: open the library, bind the
 * functions, switch off GTK's locale setup, then initialise. A failure on the way gives null, so a
 * caller that receives a table can use all of its entries.
 */
#include "core/linux/gtk3-library.h"

#include "core/platform/platform-library.h"
#include "core/runtime/log.h"

namespace core::linux_gtk {

namespace {

const Gtk3* Load() {
  void* library = Platform_LoadLibrary("libgtk-3.so.0", true);
  if (library == nullptr) return nullptr;
  // Static because the returned pointer must outlive this call. A failed bind can leave it half
  // filled, but then null is returned and the table never gets out.
  static Gtk3 gtk{};
  // These two serve the start alone, so they stay out of the table.
  void (*disable_setlocale)() = nullptr;
  int (*init_check)(int* argc, char*** argv) = nullptr;
  const bool bound = Platform_BindProc(library, "gtk_disable_setlocale", &disable_setlocale) &&
                     Platform_BindProc(library, "gtk_init_check", &init_check) &&
                     Platform_BindProc(library, "gtk_window_new", &gtk.window_new) &&
                     Platform_BindProc(library, "gtk_window_set_title", &gtk.window_set_title) &&
                     Platform_BindProc(library, "gtk_window_set_resizable", &gtk.window_set_resizable) &&
                     Platform_BindProc(library, "gtk_window_set_position", &gtk.window_set_position) &&
                     Platform_BindProc(library, "gtk_window_present", &gtk.window_present) &&
                     Platform_BindProc(library, "gtk_fixed_new", &gtk.fixed_new) &&
                     Platform_BindProc(library, "gtk_fixed_put", &gtk.fixed_put) &&
                     Platform_BindProc(library, "gtk_label_new", &gtk.label_new) &&
                     Platform_BindProc(library, "gtk_label_set_xalign", &gtk.label_set_xalign) &&
                     Platform_BindProc(library, "gtk_progress_bar_new", &gtk.progress_bar_new) &&
                     Platform_BindProc(library, "gtk_progress_bar_set_fraction", &gtk.progress_bar_set_fraction) &&
                     Platform_BindProc(library, "gtk_widget_set_size_request", &gtk.widget_set_size_request) &&
                     Platform_BindProc(library, "gtk_container_add", &gtk.container_add) &&
                     Platform_BindProc(library, "gtk_widget_show_all", &gtk.widget_show_all) &&
                     Platform_BindProc(library, "gtk_widget_destroy", &gtk.widget_destroy);
  // GTK cannot be unloaded once initialised, so the library stays mapped
  // even when it turns out unusable.
  if (!bound) {
    LOG_WARNING("GTK 3 lacks a function the windows use");
    return nullptr;
  }
  // The process keeps the "C" locale its number texts are written in.
  disable_setlocale();
  // Unlike gtk_init, which ends the process when no display opens, this form reports it. The nulls
  // mean that GTK gets no command line to parse.
  if (!init_check(nullptr, nullptr)) {
    LOG_INFO("No display for GTK windows");
    return nullptr;
  }
  return &gtk;
}

}  // namespace

const Gtk3* Gtk3_Get() {
  // The language runs this initialiser once, so a null is remembered as well: a display that
  // appears later is not tried.
  static const Gtk3* const gtk = Load();
  return gtk;
}

}  // namespace core::linux_gtk
