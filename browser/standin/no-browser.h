// The per-browser entries of a back end that makes no browsers, shared by
// the stand-in tables: Create gives null, Unembed and Release answer true
// (there is nothing to take down), every other operation false.
#pragma once

#include "browser/web-browser.h"

namespace browser::standin {

namespace impl {
inline bool Refuse(void*) { return false; }
inline bool Done(void*) { return true; }
inline bool RefuseFlag(void*, bool) { return false; }
inline bool RefuseText(void*, const char*) { return false; }
inline bool RefusePair(void*, int, int) { return false; }
inline bool RefuseKey(void*, int, int, bool, int) { return false; }
inline bool RefuseMouse(void*, int, int, int) { return false; }
inline bool RefuseMove(void*, int, int, int, bool) { return false; }
inline bool RefuseEmbed(void*, void*, void*) { return false; }
inline bool RefuseScript(void*, const char*, const char*) { return false; }
inline bool RefuseViewChange(void*, void*, WebBrowserViewChangeFunc) { return false; }
inline void* CreateNone() { return nullptr; }
inline bool ReleaseNone(void** browser) {
  if (browser != nullptr) *browser = nullptr;
  return true;
}
}  // namespace impl

// Entries 0 to 33 filled as above; 34 to 37 are the table's own.
constexpr WebBrowserInterface NoBrowserTable(bool (*run)(), bool (*quit)(), bool (*init)(), bool (*remove)()) {
  using namespace impl;
  return WebBrowserInterface{
      RefuseEmbed, Refuse,      0,           Done,        RefuseText,  Refuse,      Refuse,      Refuse,
      RefusePair,  RefusePair,  RefuseFlag,  Refuse,      RefuseFlag,  Refuse,      RefuseText,  RefuseFlag,
      Refuse,      RefuseKey,   RefuseKey,   RefuseKey,   RefuseMove,  RefuseMouse, RefuseMouse, RefuseMouse,
      Refuse,      Refuse,      Refuse,      Refuse,      Refuse,      Refuse,      RefuseScript, RefuseViewChange,
      CreateNone,  ReleaseNone, run,         quit,        init,        remove};
}

}  // namespace browser::standin
