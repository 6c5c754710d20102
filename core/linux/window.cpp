// Window look-up over the X protocol, with the X library loaded at run time.
#include "core/desktop/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/linux/platform-linux.h"
#include "core/platform/platform-library.h"
#include "core/text/str.h"

namespace {

// Longest stacking list and title read, in 32-bit units.
constexpr long kMaxWindows = 65536;
// 1024 units are 4096 bytes; a longer title is cut there before it is matched.
constexpr long kMaxTitle = 1024;

// The types come from the Xlib headers through decltype, which names the functions without linking
// against the library.
struct XLibrary {
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XInternAtom) intern_atom;
  decltype(&::XGetWindowProperty) get_window_property;
  decltype(&::XGetWindowAttributes) get_window_attributes;
  decltype(&::XDefaultRootWindow) default_root_window;
  decltype(&::XSetErrorHandler) set_error_handler;
  decltype(&::XFree) free;
};

// Null when the library or one of its functions is missing. Loaded once and
// kept for the process.
const XLibrary* LoadXLibrary() {
  // The static's initializer runs once even when threads race to it. A failure is kept as well, so
  // a missing library is not looked for again.
  static const std::optional<XLibrary> loaded = []() -> std::optional<XLibrary> {
    void* library = Platform_LoadLibrary("libX11.so.6", true);
    if (library == nullptr) return std::nullopt;
    XLibrary x;
    if (!Platform_BindProc(library, "XOpenDisplay", &x.open_display) || !Platform_BindProc(library, "XCloseDisplay", &x.close_display) ||
        !Platform_BindProc(library, "XInternAtom", &x.intern_atom) ||
        !Platform_BindProc(library, "XGetWindowProperty", &x.get_window_property) ||
        !Platform_BindProc(library, "XGetWindowAttributes", &x.get_window_attributes) ||
        !Platform_BindProc(library, "XDefaultRootWindow", &x.default_root_window) ||
        !Platform_BindProc(library, "XSetErrorHandler", &x.set_error_handler) || !Platform_BindProc(library, "XFree", &x.free)) {
      Platform_FreeLibrary(library);
      return std::nullopt;
    }
    return x;
  }();
  return loaded ? &*loaded : nullptr;
}

// Held for the whole search, because the two variables below and the process-wide error handler
// serve one search at a time.
std::mutex g_search_lock;
// The error handler is one per process: errors on the search's own
// connection (a window that went away meanwhile) are ignored, others go to
// whoever handled them before.
Display* g_search_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

int OnXError(Display* display, XErrorEvent* event) {
  if (display == g_search_display) return 0;
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Reads window properties over one connection. It borrows both the library table and the display:
// the caller closes the display, and no method may be called after that. The atoms are looked up
// once here, as each look-up can cost a round trip to the server.
class Search {
 public:
  Search(const XLibrary& x, Display* display) : x_(x), display_(display) {
    pid_atom_ = x.intern_atom(display, "_NET_WM_PID", False);
    name_atom_ = x.intern_atom(display, "_NET_WM_NAME", False);
    stacking_atom_ = x.intern_atom(display, "_NET_CLIENT_LIST_STACKING", False);
  }

  // Bottom window first, as the window manager keeps it.
  std::vector<Window> Stacking() {
    std::vector<Window> windows;
    // A window manager that does not publish the list leaves it empty, and the search then finds
    // nothing.
    for (const unsigned long id : Read32(x_.default_root_window(display_), stacking_atom_, kMaxWindows)) {
      windows.push_back(static_cast<Window>(id));
    }
    return windows;
  }

  std::optional<int> OwnerPid(Window window) {
    // The property is set by the client itself, so a window may lack it; such a window has no
    // known owner.
    const std::vector<unsigned long> values = Read32(window, pid_atom_, 1);
    if (values.empty()) return std::nullopt;
    return static_cast<int>(values[0]);
  }

  std::optional<std::string> Title(Window window) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (x_.get_window_property(display_, window, name_atom_, 0, kMaxTitle, False, AnyPropertyType, &type, &format,
                               &count, &left, &data) != Success) {
      return std::nullopt;
    }
    std::optional<std::string> title;
    // A missing property still returns Success, but with format 0, so the format test is what
    // turns it into no title.
    if (data != nullptr && format == 8) title.emplace(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) x_.free(data);
    return title;
  }

  bool Viewable(Window window) {
    XWindowAttributes attributes;
    // A window that has gone away gives 0 and counts as not viewable. IsViewable also requires
    // that all its ancestors are mapped.
    return x_.get_window_attributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

 private:
  // The items of a 32-bit property (Xlib hands them over as longs).
  std::vector<unsigned long> Read32(Window window, Atom property, long most) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (x_.get_window_property(display_, window, property, 0, most, False, AnyPropertyType, &type, &format, &count,
                               &left, &data) != Success) {
      return values;
    }
    if (data != nullptr && format == 32) {
      // The count is in items, not bytes. With 8-byte longs, three items fill 24 bytes, so
      // stepping through them as 32-bit integers would read the wrong values.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    if (data != nullptr) x_.free(data);
    return values;
  }

  const XLibrary& x_;
  Display* display_;
  Atom pid_atom_, name_atom_, stacking_atom_;
};

// An empty pattern matches without reading the text.
template <typename Read>
bool Matches(const char* pattern, Read read) {
  // This also lets a window without a title pass when no title pattern is given; with a pattern,
  // missing text never matches.
  if (pattern == nullptr || *pattern == '\0') return true;
  const std::optional<std::string> text = read();
  return text.has_value() && String_CompareWildcard(*text, pattern);
}

std::optional<std::string> OwnerName(int pid) {
  // The kernel keeps at most 15 bytes of a process name in comm, so a pattern has to match the
  // shortened form.
  const std::string name = core::platform::ReadFirstLine(("/proc/" + std::to_string(pid) + "/comm").c_str());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// Returns the topmost window that passes each given filter, or 0 when there is none or the display
// cannot be used. A pid of 0 accepts any owner, but a window without an owner id is skipped even
// then.
uint64_t Platform_FindWindow(const char* title_pattern, const char* owner_pattern, bool on_screen_only, int pid) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return 0;
  const XLibrary* x = LoadXLibrary();
  if (x == nullptr) return 0;
  std::lock_guard guard(g_search_lock);
  Display* display = x->open_display(display_name);
  if (display == nullptr) return 0;
  // Set before the handler is installed, so OnXError can already tell this connection's errors
  // from others.
  g_search_display = display;
  g_previous_handler = x->set_error_handler(OnXError);
  Search search(*x, display);
  const std::vector<Window> stacking = search.Stacking();
  uint64_t found = 0;
  // The list runs from bottom to top, so it is walked backwards: for A, B, C the order is C, B, A.
  for (auto window = stacking.rbegin(); window != stacking.rend() && found == 0; ++window) {
    const std::optional<int> owner = search.OwnerPid(*window);
    if (!owner || (pid != 0 && *owner != pid)) continue;
    if (!Matches(owner_pattern, [&] { return OwnerName(*owner); })) continue;
    if (!Matches(title_pattern, [&] { return search.Title(*window); })) continue;
    if (on_screen_only && !search.Viewable(*window)) continue;
    found = *window;
  }
  // Closing comes before the old handler returns, because XCloseDisplay can still deliver pending
  // errors, and Xlib's default handler would end the process on one.
  x->close_display(display);
  x->set_error_handler(g_previous_handler);
  g_search_display = nullptr;
  return found;
}
