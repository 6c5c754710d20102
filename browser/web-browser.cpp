/*
 * Forwards browser calls to the one installed table, after checking the browser's state and, in
 * verbose mode, writing a log line. WebBrowser_Init must come first: without a table most calls
 * stop the process, while creating, releasing, quitting and removing cope with its absence. A
 * gated operation reaches the back end twice, first through CheckEmbed and then through the
 * operation's own entry. The table pointer has no lock, so installing or removing it must not
 * overlap other calls.
 */
#include "browser/web-browser.h"

#include "core/core.h"
#include "core/runtime/log.h"

namespace {

// Borrowed, not owned: the table must stay valid until WebBrowser_Remove or a later
// WebBrowser_Init replaces it.
const WebBrowserInterface* g_table = nullptr;
// Sampled once in WebBrowser_Init, so a later change of the log level has no effect here until the
// next Init.
bool g_verbose = false;

// The do/while makes the macro one statement, so it can follow an unbraced if, as in
// WebBrowser_Embed. Arguments are evaluated only in verbose mode and must have no side effects.
#define FACADE_LOG(...)                       \
  do {                                        \
    if (g_verbose) LOG_DEBUG(__VA_ARGS__);    \
  } while (0)

// The installed table; fatal without one.
const WebBrowserInterface& Table() {
  CHECK_POINTER(g_table);
  return *g_table;
}

// The gate of every per-browser operation but Embed and Unembed: a null
// browser or one that is not embedded answers false without a call.
bool Embedded(void* browser) {
  // Fetched before the null test, so a missing table is fatal even for a null browser.
  const WebBrowserInterface& table = Table();
  return browser != nullptr && table.CheckEmbed(browser);
}

}  // namespace

bool WebBrowser_Init(const WebBrowserInterface* table) {
  CHECK_POINTER(table);
  // Stays installed even when Init below answers false, so later calls still forward and
  // WebBrowser_Remove still reaches this table.
  g_table = table;
  g_verbose = Log_IsVerboseLevel("WebBrowser", 1);
  return g_table->Init();
}

bool WebBrowser_Remove() {
  if (g_table == nullptr) return true;
  const WebBrowserInterface* table = g_table;
  // Cleared before the back end's Remove runs, so a nested or repeated WebBrowser_Remove finds no
  // table and returns true.
  g_table = nullptr;
  table->Remove();
  return true;
}

bool WebBrowser_RunMessagePump() { return Table().RunMessagePump(); }

bool WebBrowser_QuitMessagePump() {
  if (g_table == nullptr) return true;
  return g_table->QuitMessagePump();
}

void* WebBrowser_Create() { return g_table != nullptr ? g_table->Create() : nullptr; }

// Without a table *browser keeps its value.
bool WebBrowser_Release(void** browser) { return g_table != nullptr && g_table->Release(browser); }

bool WebBrowser_CheckEmbed(void* browser) {
  const WebBrowserInterface& table = Table();
  return browser != nullptr && table.CheckEmbed(browser);
}

// Higher bytes are masked off: 0x100 gives false, 0x101 gives true.
bool WebBrowser_IsSync(void* browser) { return (Table().IsSync & 0xff) != 0; }

bool WebBrowser_Embed(void* browser, void* parent, void* config) {
  const WebBrowserInterface& table = Table();
  if (browser != nullptr && table.CheckEmbed(browser)) return true;
  if (browser != nullptr) FACADE_LOG("WebBrowser - Embed");
  return table.Embed(browser, parent, config);
}

bool WebBrowser_Unembed(void* browser) {
  // An unembedded browser is already in the wanted state, hence true where the other gated
  // operations answer false.
  if (!Embedded(browser)) return true;
  FACADE_LOG("WebBrowser - Unembed");
  return Table().Unembed(browser);
}

bool WebBrowser_Navigate(void* browser, const char* url) {
  if (!Embedded(browser)) return false;
  FACADE_LOG("WebBrowser - Navigate - %s", url);
  return Table().Navigate(browser, url);
}

bool WebBrowser_SetSize(void* browser, int width, int height) {
  if (!Embedded(browser)) return false;
  FACADE_LOG("WebBrowser - SetSize - Width %d Height %d", width, height);
  return Table().SetSize(browser, width, height);
}

bool WebBrowser_SimulateFocus(void* browser, bool focus) {
  if (!Embedded(browser)) return false;
  FACADE_LOG("WebBrowser - SimulateFocus %d", int(focus));
  return Table().SimulateFocus(browser, focus);
}

bool WebBrowser_SimulateCaptureLost(void* browser) {
  if (!Embedded(browser)) return false;
  FACADE_LOG("WebBrowser - SimulateCaptureLost");
  return Table().SimulateCaptureLost(browser);
}

// Name serves as function suffix, log text and table member, so it must match a
// WebBrowserInterface entry exactly.
#define FACADE_KEY(Name)                                                                                   \
  bool WebBrowser_##Name(void* browser, int virtual_key, int character, bool extended, int modifiers) {    \
    if (!Embedded(browser)) return false;                                                                  \
    FACADE_LOG("WebBrowser - " #Name " - VirtualKey %d Char %d Extended %d Modifiers %d", virtual_key,    \
               character, int(extended), modifiers);                                                       \
    return Table().Name(browser, virtual_key, character, extended, modifiers);                             \
  }
FACADE_KEY(SimulateKeyDown)
FACADE_KEY(SimulateKeyUp)
FACADE_KEY(SimulateCharacter)

bool WebBrowser_SimulateMouseMove(void* browser, int x, int y, int modifiers, bool leave) {
  if (!Embedded(browser)) return false;
  FACADE_LOG("WebBrowser - SimulateMouseMove - X %d Y %d Modifiers %d Leave %d", x, y, modifiers, int(leave));
  return Table().SimulateMouseMove(browser, x, y, modifiers, leave);
}

// Last must be a string literal: it is joined to its neighbours at compile time, so "Delta" ends
// the format with "Y %d Delta %d".
#define FACADE_MOUSE(Name, Last)                                                        \
  bool WebBrowser_##Name(void* browser, int x, int y, int last) {                        \
    if (!Embedded(browser)) return false;                                                \
    FACADE_LOG("WebBrowser - " #Name " - X %d Y %d " Last " %d", x, y, last);            \
    return Table().Name(browser, x, y, last);                                            \
  }
FACADE_MOUSE(SimulateMouseDown, "Modifiers")
FACADE_MOUSE(SimulateMouseUp, "Modifiers")
FACADE_MOUSE(SimulateMouseWheel, "Delta")

#define FACADE_EDIT(Name)                          \
  bool WebBrowser_##Name(void* browser) {          \
    if (!Embedded(browser)) return false;          \
    FACADE_LOG("WebBrowser - " #Name);             \
    return Table().Name(browser);                  \
  }
FACADE_EDIT(SimulateUndo)
FACADE_EDIT(SimulateRedo)
FACADE_EDIT(SimulateCut)
FACADE_EDIT(SimulateCopy)
FACADE_EDIT(SimulatePaste)
FACADE_EDIT(SimulateSelectAll)

bool WebBrowser_ExecuteScript(void* browser, const char* name, const char* data) {
  // No log line: the data can be large.
  if (!Embedded(browser)) return false;
  // False can also come from the back end itself, for instance when it withholds the call from a
  // page of another origin.
  return Table().ExecuteScript(browser, name, data);
}

bool WebBrowser_SetViewChangeCallback(void* browser, void* context, WebBrowserViewChangeFunc callback) {
  const WebBrowserInterface& table = Table();
  return browser != nullptr && table.SetViewChangeCallback(browser, context, callback);
}
