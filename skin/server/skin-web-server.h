// The local skin web server: serves the skin's content address over HTTP on
// 127.0.0.1 (any free port unless "webServer.listenPort" lists ports). It
// answers the script interface under "instances/" (POST "instances/" creates
// an object: 201 with its id; POST "instances/<id>" calls it: 200 with the
// JSON result; HEAD probes; DELETE releases), cross-origin pre-flights while
// a developer server is in use, and everything else through the content
// handler (skin/content/skin-handler.h), one handler per connection.
//
// Its filter (skin-web-server-filter.h) admits this application's process
// tree and, with "webServer.externalPaths", other local clients for those
// paths only; those clients hold at most half of the server's connections,
// each closed after kSkinWebServerExternalIdleSeconds without a byte, so
// that the tree is always served. Request paths are judged and served
// decoded and normalised (URL_NormalizeRequestPath) and nothing else: no
// macro of a request is expanded, a brace is a literal character (only the
// external path patterns, from the application's own configuration, are).
// A decoded "/" or NUL inside a segment is answered 400, a path holding a
// '\\' (encoded or not) 404: the skin's files would read it as a separator,
// and so as another name than the one judged. Every request must name the
// server in "Host" (127.0.0.1:port or localhost:port), else 403: a page of
// another site reached through DNS rebinding cannot talk to it; the
// authority of an absolute-form target stands for "Host"
// (WebServer_ConnectionGetHost). "instances/" also refuses
// (403) a request whose "Origin" is neither the content origin nor, with the
// security switch off, the developer server. Request bodies above 32 MiB are
// answered 413. Path, Host and Origin are judged with the head: a refused
// request is answered before any of its body is read, and a connection
// whose body is left unread is closed.
//
// The skin application owns the one server; it runs without a thread of its
// own: every call and observer call runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

struct SkinWebServer;

namespace core {
class WebServer;
}

// Called when the server starts listening: address (4 bytes) and port.
using SkinWebServerListenChangedFunc = bool (*)(void* server, void* user, const uint8_t* address, int port);

// The largest request body the server reads.
constexpr int64_t kSkinWebServerMaxBody = int64_t{32} << 20;
// Seconds a connection admitted for external paths only may stay idle.
constexpr int kSkinWebServerExternalIdleSeconds = 10;
// The most bytes one ResponseBody pass writes. A whole file of a directory
// skin larger than that is not read at all: its bytes go from the file to
// the socket (WebServer_ConnectionResponseSendFile). Ranges, zip entries
// and the data store are read and written a piece at a time.
constexpr int kSkinWebServerChunk = 15360;

// Listen address 127.0.0.1, ports {0}, 2 s between listening attempts, no
// idle time-out, persistent connections.
SkinWebServer* SkinWebServer_Create();
// Stops the server and frees it; clears the pointer.
void SkinWebServer_Delete(SkinWebServer** server);
// Installs the filter (the child-access steps and external paths must be set
// before) and starts the server; listening begins with the next pass. True.
bool SkinWebServer_Start(SkinWebServer* server);
void SkinWebServer_Process(SkinWebServer* server);
// When SkinWebServer_Process next has work (core::WebServer::NextProcessTime).
double SkinWebServer_GetNextProcessTime(SkinWebServer* server);
bool SkinWebServer_IsRunning(SkinWebServer* server);
void SkinWebServer_AddListenPort(SkinWebServer* server, int port);
void SkinWebServer_ResetListenPort(SkinWebServer* server);
// "http://127.0.0.1:<port>/" while listening; empty before.
std::string SkinWebServer_GetAddressPath(SkinWebServer* server);
void SkinWebServer_SetListenChangedCallback(SkinWebServer* server, void* user, SkinWebServerListenChangedFunc fn);
// A borrowed container of path patterns; null for none.
void SkinWebServer_SetExternallyAccessiblePaths(SkinWebServer* server, void* paths);
void SkinWebServer_SetEnableChildAccess(SkinWebServer* server, int8_t steps);
// The core server, for tests and the host's own pumping.
core::WebServer* SkinWebServer_GetServer(SkinWebServer* server);

// Parses a create-instance body: a JSON object with the strings "typename"
// and "window" and optionally "instanceId" (empty when absent). False when
// the text is no such object.
bool SkinWebServer_ParseCreateInstance(const std::string& body, std::string* type_name, std::string* window,
                                       std::string* instance_id);
