// The windowing module's entry table and its start.
#include <clocale>
#include <string>

#include "core/linux/gtk/gtk-ui.h"

namespace gtkui {
namespace {

UiModuleHostCalls g_host = {};
bool g_started = false;
bool g_start_result = false;
std::string g_display;

bool Start(const UiModuleHostCalls* calls) {
  if (g_started) return g_start_result;
  g_started = true;
  g_host = *calls;
  // GTK would take the whole locale from the environment. Its own texts (and
  // the input methods) follow the user's language, but numbers keep the "C"
  // form that documents, logs and peers read, whatever the desktop's locale.
  gtk_disable_setlocale();
  setlocale(LC_ALL, "");
  setlocale(LC_NUMERIC, "C");
  g_start_result = gtk_init_check(nullptr, nullptr);
  if (g_start_result) {
    GdkDisplay* display = gdk_display_get_default();
    g_display = display != nullptr ? gdk_display_get_name(display) : "";
  }
  return g_start_result;
}

const char* DisplayName() { return g_display.c_str(); }

constexpr UiModuleTable kTable = {
    sizeof(UiModuleTable),
    Start,
    DisplayName,
    MessageBox,
    SetDialogResponder,
    WindowCreate,
    WindowDestroy,
    WindowSetFrame,
    WindowGetFrame,
    WindowSetTitle,
    WindowGetTitle,
    WindowSetSizeHints,
    WindowShow,
    WindowHide,
    WindowIsVisible,
    WindowCenter,
    WindowMove,
    WindowSize,
    WindowGetPosition,
    WindowGetSize,
    WindowMaximize,
    WindowMinimize,
    WindowRestore,
    WindowIsMaximized,
    WindowIsMinimized,
    WindowBeginDrag,
    ViewCreate,
    ViewDestroy,
    ViewLoad,
    ViewGetUri,
    ViewEvaluate,
    ViewEdit,
    ViewSetVisible,
    ViewEngineVersion,
    ViewDefaultUserAgent,
    Choose,
    ScreenGet,
    WindowSetCursor,
    SetCursorPermitted,
    WindowSaveImage,
    ImageDecode,
    ImageCrop,
    ImageGetSize,
    ImageRelease,
    WindowSetIcon,
    WindowGetIcon,
    WindowGetOwner,
    SurfaceCreate,
    SurfaceDestroy,
    SurfaceShow,
    WindowGetXid,
    WindowGetPointer,
    ForeignWrap,
    ForeignRelease,
    ForeignGetGeometry,
    ForeignMoveResize,
    ForeignSetTitle,
    ForeignSetFrame,
    ForeignSetTransientFor,
};

}  // namespace

const UiModuleHostCalls& Host() { return g_host; }

}  // namespace gtkui

extern "C" __attribute__((visibility("default"))) const UiModuleTable* TarnexUi_GetTable() { return &gtkui::kTable; }
