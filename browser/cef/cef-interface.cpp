#include "browser/cef.h"

#include "browser/cef/cef-web-browser.h"

namespace browser::cef {
namespace {

bool Refuse(void*) { return false; }
bool Done(void*) { return true; }
bool RefuseFlag(void*, bool) { return false; }
bool RefuseText(void*, const char*) { return false; }
bool RefusePair(void*, int, int) { return false; }
bool RefuseKey(void*, int, int, bool, int) { return false; }
bool RefuseMouse(void*, int, int, int) { return false; }
bool RefuseMove(void*, int, int, int, bool) { return false; }
bool RefuseEmbed(void*, void*, void*) { return false; }
bool RefuseScript(void*, const char*, const char*) { return false; }
bool RefuseViewChange(void*, void*, WebBrowserViewChangeFunc) { return false; }
void* CreateNone() { return nullptr; }
bool ReleaseNone(void** browser) {
  if (browser != nullptr) *browser = nullptr;
  return true;
}

constexpr WebBrowserInterface kCefWebBrowserInterface{
    RefuseEmbed, Refuse,      0,           Done,        RefuseText,  Refuse,      Refuse,      Refuse,
    RefusePair,  RefusePair,  RefuseFlag,  Refuse,      RefuseFlag,  Refuse,      RefuseText,  RefuseFlag,
    Refuse,      RefuseKey,   RefuseKey,   RefuseKey,   RefuseMove,  RefuseMouse, RefuseMouse, RefuseMouse,
    Refuse,      Refuse,      Refuse,      Refuse,      Refuse,      Refuse,      RefuseScript, RefuseViewChange,
    CreateNone,  ReleaseNone, CEFWebBrowser::RunMessagePump, CEFWebBrowser::QuitMessagePump, CEFWebBrowser::Init,
    CEFWebBrowser::Remove};

}  // namespace

const WebBrowserInterface* GetInterface() { return &kCefWebBrowserInterface; }

}  // namespace browser::cef
