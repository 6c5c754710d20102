#include "browser/web-browser.h"

#include "core/core.h"

namespace {

const WebBrowserInterface* g_table = nullptr;

}  // namespace

bool WebBrowser_Init(const WebBrowserInterface* table) {
  CHECK_POINTER(table);
  g_table = table;
  return g_table->Init();
}

bool WebBrowser_Remove() {
  if (g_table == nullptr) return true;
  const WebBrowserInterface* table = g_table;
  g_table = nullptr;
  table->Remove();
  return true;
}

bool WebBrowser_RunMessagePump() {
  CHECK_POINTER(g_table);
  return g_table->RunMessagePump();
}

bool WebBrowser_QuitMessagePump() {
  if (g_table == nullptr) return true;
  return g_table->QuitMessagePump();
}
