/*
 * Gathers the CEF back end's browser functions and the process-wide CEFWebBrowser functions into
 * one constant table, which GetInterface hands out.
 */
#include "browser/cef/cef.h"

#include "browser/cef/cef-browser.h"
#include "browser/cef/cef-web-browser.h"

namespace browser::cef {
namespace {

using namespace ops;

// Filled by position, so the order must follow the fields of WebBrowserInterface; swapping two
// entries of the same signature, such as Hide and Show, would still compile.
constexpr WebBrowserInterface kCefWebBrowserInterface{
    Embed,
    CheckEmbed,
    0,
    Unembed,
    Navigate,
    NotifyMoveOrResizeStarted,
    Hide,
    Show,
    SetSize,
    SetDPI,
    WasHidden,
    Invalidate,
    SetMouseCursorChangeEnabled,
    IsMouseCursorChangeEnabled,
    SetCursor,
    SimulateFocus,
    SimulateCaptureLost,
    SimulateKeyDown,
    SimulateKeyUp,
    SimulateCharacter,
    SimulateMouseMove,
    SimulateMouseDown,
    SimulateMouseUp,
    SimulateMouseWheel,
    SimulateUndo,
    SimulateRedo,
    SimulateCut,
    SimulateCopy,
    SimulatePaste,
    SimulateSelectAll,
    ExecuteScript,
    SetViewChangeCallback,
    Create,
    Release,
    CEFWebBrowser::RunMessagePump,
    CEFWebBrowser::QuitMessagePump,
    CEFWebBrowser::Init,
    CEFWebBrowser::Remove};

}  // namespace

// Points to static storage, so the caller can keep the pointer and must not free it.
const WebBrowserInterface* GetInterface() { return &kCefWebBrowserInterface; }

}  // namespace browser::cef
