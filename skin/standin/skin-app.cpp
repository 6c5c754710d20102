#include "skin/skin-app.h"

namespace skin {

SkinApp& SkinApp::Get() {
  static SkinApp app;
  return app;
}

bool SkinApp::LoadConfig(void* config) { return false; }

}  // namespace skin

bool SkinApp_Init() { return true; }
bool SkinApp_Remove() { return true; }
bool SkinApp_IsInit() { return false; }
bool SkinApp_IsRunning() { return false; }
bool SkinApp_Start(const char* version) { return false; }
bool SkinApp_Process() { return false; }
bool SkinApp_ProcessWebServer() { return true; }
bool SkinApp_StartWebServer(bool wait) { return true; }
std::string SkinApp_GetContentUrl() { return {}; }
const char* SkinApp_GetInstanceId() { return ""; }
bool SkinApp_CheckForSingleInstance(skin::SkinAppInformFunc inform) { return true; }
bool SkinApp_SetAllowMultipleInstances(bool check) { return true; }
bool SkinApp_SingletonSendData(const void* data, int length) { return false; }
std::string SkinApp_OpenWindow(const char* path) { return {}; }
bool SkinApp_CloseAllWindows() { return true; }
bool SkinApp_SetShutdown(bool shutdown) { return true; }
bool SkinApp_CreateLocalStorage() { return true; }
bool SkinApp_RemoveLocalStorage() { return true; }
bool SkinApp_GetCEFEnabled() { return false; }
bool SkinApp_GetCEFNativeFallback() { return false; }
bool SkinApp_SetConfigLoadedCallback(void* user, skin::SkinAppConfigLoadedFunc callback) { return true; }
bool SkinApp_WebServerSetListenChangedCallback(void* user, skin::SkinAppListenChangedFunc callback) { return true; }
bool SkinApp_WebServerSetEnableChildAccess(uint8_t steps) { return true; }
