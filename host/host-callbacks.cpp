// The host's start-up callbacks and the skin responder that feeds skin
// workflows into the workflow document cache.
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/mime.h"
#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/webserver-status.h"
#include "host/host-internal.h"
#include "host/host.h"
#include "host/workflow-cache.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "workflow/app/workflow-app.h"

namespace host::impl {

// Answers URLs under the skin's content address from the skin's own files and stores them in the
// workflow cache as complete HTTP responses; the callbacks Host_Init registers are here too.
// WorkflowManagerWillLoadCallback has the handler collect the status line and headers, reads the
// file, and joins the two. SetResponse has to run before SetResponseHeader, because it assigns the
// head that the other one appends to. PostCommandLineParams and OpenUrl carry arguments onward, to
// another instance and to this one.
std::string WorkflowSkinHandler::GetRequestHeader(const char*) { return {}; }

bool WorkflowSkinHandler::SetResponse(const char* path, int code, int64_t, int64_t length) {
  const core::Mime::MediaType& type = core::Mime::Find(path != nullptr ? path : "");
  const char* text = WebServer_TranslateResponseCode(code);
  head_ = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nContent-type: {}/{}\r\n", code,
                      text != nullptr ? text : "", length, type.type, type.subtype);
  // The head is written for every code, but 400 and above answer false: 304 gives true, 404 gives
  // false.
  return code < 400;
}

void WorkflowSkinHandler::SetResponseHeader(const char* name, const char* value) {
  CHECK_POINTER(name);
  // The cached copy never goes stale: the skin's own cache headers would
  // make it expire or revalidate against a server that is not there.
  for (const char* dropped : {"Pragma", "Cache-Control", "Expires"})
    if (std::strcmp(name, dropped) == 0) return;
  head_ += fmt::format("{}: {}\r\n", name, value != nullptr ? value : "");
}

// Reads until size bytes have arrived or the file stops delivering, then trims the string to what
// was really read. Size must not be negative, and must stay below 2^31 because each request is
// passed as an int; the caller checks that limit.
std::string ReadSkinFile(SkinFile* file, int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  int64_t done = 0;
  while (done < size) {
    int count = 0;
    const bool more = SkinFile_Read(file, bytes.data() + done, static_cast<int>(size - done), &count);
    done += count;
    // A read that delivers nothing would repeat for ever.
    if (!more || count == 0) break;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

bool WorkflowManagerWillLoadCallback(const char* url, void*) {
  CHECK_POINTER(url);
  const std::string content_url = SkinApp_GetContentUrl();
  // An empty content address would be a prefix of every URL, so it is ruled out before the
  // comparison.
  if (content_url.empty() || !String_CompareBeginning(url, content_url.c_str())) return false;
  WorkflowSkinHandler handler;
  SkinFile* file = nullptr;
  if (!handler.GetResponse(url, nullptr, true, &file)) {
    SkinFile_Delete(&file);
    return false;
  }
  const int64_t size = file != nullptr ? SkinFile_GetFilesize(file) : 0;
  if (file == nullptr || size >= (int64_t{1} << 31)) {
    SkinFile_Delete(&file);
    return false;
  }
  const std::string body = ReadSkinFile(file, size);
  SkinFile_Delete(&file);
  // Every head line already ends in CR LF, so the pair added here forms the blank line between
  // headers and body.
  return StoreInWorkflowCache(url, handler.head() + "\r\n" + body);
}

bool PostCommandLineParams() {
  // One byte of the buffer is held back, so the zero-filled array still ends in a NUL after the
  // copy. The length sent does not count it.
  const std::string json = HandOffJson(*core::CommandLine(nullptr), kHandOffBufferSize - 1);
  if (json.empty()) return true;
  char buffer[kHandOffBufferSize] = {};
  std::memcpy(buffer, json.data(), json.size());
  SkinApp_SingletonSendData(buffer, static_cast<int>(json.size()));
  return true;
}

bool ConfigLoadedCallback(void*, void* config) {
  WorkflowApp_LoadConfigFromDictionary(config);
  return true;
}

bool WebServerListenChangedCallback(void*, void*, const uint8_t*, int) {
  WorkflowApp_AddMacro("#contentUrl", SkinApp_GetContentUrl().c_str());
  return true;
}

bool OpenUrl(const std::string& url) {
  LOG_INFO("Open Application Url: %s", url.c_str());
  const std::optional<std::string> text = OpenUrlSwitch(url);
  if (!text) {
    LOG_ERROR("Application URL refused: it holds a line break or NUL");
    return false;
  }
  // An "open" switch that is already present is kept and no second one is added; the notification
  // below goes out in either case.
  if (!CommandLine_IsFieldSet(nullptr, "open")) CommandLine_Append(text->c_str());
  void* payload = Dictionary_Create();
  Dictionary_AddStringList(payload, "args", {*text});
  NotificationCenter_FireAfterDelay("SkinApp", "NewCommandLine", SkinApp_GetInstanceId(), 0, payload);
  Dictionary_Release(&payload);
  return true;
}

bool ConsoleControlOverride(int) {
  // Runs inside a signal handler: only the request is marked; the next
  // tick or round turns it into the skin application's shutdown.
  Host_PlatformRequestQuit();
  return true;
}

}  // namespace host::impl
