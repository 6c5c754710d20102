// The web browser facade: one browser back end per process, presented as a
// constant table of 38 pointer-sized entries (37 operations and, as entry 2,
// the data word IsSync). The rest of the system reaches the back end only
// through the WebBrowser_ functions, which forward to the installed table.
//
// A browser is an opaque handle made by the table's Create and freed by its
// Release. Results are booleans (true = done) unless stated.
//
// Main thread. The installed table is written by WebBrowser_Init and
// WebBrowser_Remove before the user interface runs and after it stopped.
#pragma once

#include <cstdint>

using WebBrowserViewChangeFunc = bool (*)(void* context, const void* pixels, int byte_count, int width,
                                          int height);

struct WebBrowserInterface {
  bool (*Embed)(void* browser, void* parent, void* config);                    // 0
  bool (*CheckEmbed)(void* browser);                                            // 1
  uintptr_t IsSync;                                                             // 2: lowest byte read
  bool (*Unembed)(void* browser);                                               // 3
  bool (*Navigate)(void* browser, const char* url);                             // 4
  bool (*NotifyMoveOrResizeStarted)(void* browser);                             // 5
  bool (*Hide)(void* browser);                                                  // 6
  bool (*Show)(void* browser);                                                  // 7
  bool (*SetSize)(void* browser, int width, int height);                        // 8
  bool (*SetDPI)(void* browser, int dpi_x, int dpi_y);                          // 9
  bool (*WasHidden)(void* browser, bool hidden);                                // 10
  bool (*Invalidate)(void* browser);                                            // 11
  bool (*SetMouseCursorChangeEnabled)(void* browser, bool enabled);             // 12
  bool (*IsMouseCursorChangeEnabled)(void* browser);                            // 13
  bool (*SetCursor)(void* browser, const char* name);                           // 14
  bool (*SimulateFocus)(void* browser, bool focus);                             // 15
  bool (*SimulateCaptureLost)(void* browser);                                   // 16
  bool (*SimulateKeyDown)(void* browser, int virtual_key, int character, bool extended, int modifiers);    // 17
  bool (*SimulateKeyUp)(void* browser, int virtual_key, int character, bool extended, int modifiers);      // 18
  bool (*SimulateCharacter)(void* browser, int virtual_key, int character, bool extended, int modifiers);  // 19
  bool (*SimulateMouseMove)(void* browser, int x, int y, int modifiers, bool leave);                     // 20
  bool (*SimulateMouseDown)(void* browser, int x, int y, int modifiers);        // 21
  bool (*SimulateMouseUp)(void* browser, int x, int y, int modifiers);          // 22
  bool (*SimulateMouseWheel)(void* browser, int x, int y, int delta);           // 23
  bool (*SimulateUndo)(void* browser);                                          // 24
  bool (*SimulateRedo)(void* browser);                                          // 25
  bool (*SimulateCut)(void* browser);                                           // 26
  bool (*SimulateCopy)(void* browser);                                          // 27
  bool (*SimulatePaste)(void* browser);                                         // 28
  bool (*SimulateSelectAll)(void* browser);                                     // 29
  bool (*ExecuteScript)(void* browser, const char* name, const char* data);     // 30
  bool (*SetViewChangeCallback)(void* browser, void* context, WebBrowserViewChangeFunc callback);  // 31
  void* (*Create)();                                                            // 32: null on failure
  bool (*Release)(void** browser);                                              // 33: clears *browser
  bool (*RunMessagePump)();                                                     // 34: until asked to quit
  bool (*QuitMessagePump)();                                                    // 35
  bool (*Init)();                                                               // 36: ready in this process
  bool (*Remove)();                                                             // 37
};

static_assert(sizeof(WebBrowserInterface) == 38 * sizeof(void*), "the table has 38 pointer-sized entries");

// Installs `table` (replacing an earlier one without removing it), reads
// whether the log component "WebBrowser" is verbose (level 1) and answers the
// table's Init. A null table is fatal.
bool WebBrowser_Init(const WebBrowserInterface* table);
// Calls the installed table's Remove (its result ignored) and forgets the
// table. True, also without a table.
bool WebBrowser_Remove();
// Runs the back end's loop until it is asked to quit; its result. Fatal
// without a table.
bool WebBrowser_RunMessagePump();
// Asks the back end's loop to end. True without a table.
bool WebBrowser_QuitMessagePump();

// A new browser, not embedded; null without a table or when the back end
// makes none.
void* WebBrowser_Create();
// Releases the caller's reference and clears *browser; false without a table.
bool WebBrowser_Release(void** browser);

// The functions below stop the process ("Pointer is NULL") without a table.
//
// The gate: every per-browser function asks the back end's CheckEmbed first.
// Embed calls the back end only for a browser that is not embedded (true at
// once for an embedded one; a null browser goes to the back end, which stops
// the process); Unembed only for an embedded one (true otherwise); every
// other gated function only for an embedded one (false otherwise). With the
// "WebBrowser" component verbose each forwarded call writes one DEBUG line
// "WebBrowser - <operation>[ - <arguments>]" (ExecuteScript writes none).

// Whether the browser is embedded; false for a null browser. Not gated.
bool WebBrowser_CheckEmbed(void* browser);
// The lowest byte of the table's IsSync word; the browser is not used.
bool WebBrowser_IsSync(void* browser);
bool WebBrowser_Embed(void* browser, void* parent, void* config);
bool WebBrowser_Unembed(void* browser);
bool WebBrowser_Navigate(void* browser, const char* url);
bool WebBrowser_SetSize(void* browser, int width, int height);
bool WebBrowser_SimulateFocus(void* browser, bool focus);
bool WebBrowser_SimulateCaptureLost(void* browser);
bool WebBrowser_SimulateKeyDown(void* browser, int virtual_key, int character, bool extended, int modifiers);
bool WebBrowser_SimulateKeyUp(void* browser, int virtual_key, int character, bool extended, int modifiers);
bool WebBrowser_SimulateCharacter(void* browser, int virtual_key, int character, bool extended, int modifiers);
bool WebBrowser_SimulateMouseMove(void* browser, int x, int y, int modifiers, bool leave);
bool WebBrowser_SimulateMouseDown(void* browser, int x, int y, int modifiers);
bool WebBrowser_SimulateMouseUp(void* browser, int x, int y, int modifiers);
bool WebBrowser_SimulateMouseWheel(void* browser, int x, int y, int delta);
bool WebBrowser_SimulateUndo(void* browser);
bool WebBrowser_SimulateRedo(void* browser);
bool WebBrowser_SimulateCut(void* browser);
bool WebBrowser_SimulateCopy(void* browser);
bool WebBrowser_SimulatePaste(void* browser);
bool WebBrowser_SimulateSelectAll(void* browser);
// Calls the page's DispatchInteropCallback(name, data).
bool WebBrowser_ExecuteScript(void* browser, const char* name, const char* data);
// Not gated (a view sets it before its browser is embedded); false for a
// null browser.
bool WebBrowser_SetViewChangeCallback(void* browser, void* context, WebBrowserViewChangeFunc callback);
