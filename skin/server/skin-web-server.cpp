#include "skin/server/skin-web-server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/printable.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webserver.h"
#include "skin/app/skin-app.h"
#include "skin/content/skin-handler.h"
#include "skin/files/skin-file.h"
#include "skin/script/script-invoker.h"
#include "skin/server/skin-web-server-filter.h"

namespace {

constexpr int kBodyPiece = 8192;
// Written without the leading slash, so paths are compared after substr(1): "/instances/ab"
// becomes "instances/ab".
constexpr std::string_view kInstances = "instances/";

bool EqualsWithoutCase(std::string_view a, std::string_view b) { return core::StringCaseEqualTo{}(a, b); }

bool EndsWithoutCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsWithoutCase(text.substr(text.size() - suffix.size()), suffix);
}

// One connection's state: the content handler of its current request.
class SkinWebServerConnection : public skin::SkinHandler {
 public:
  SkinWebServerConnection(core::WebServer* server, core::WebServerConnection* connection)
      : server_(server), connection_(connection) {}
  ~SkinWebServerConnection() override { SkinFile_Delete(&file_); }

  std::string GetRequestHeader(const char* name) override {
    return WebServer_ConnectionGetRequestHeader(server_, connection_, name);
  }
  // Besides passing the status on, this notes how much body is due and where it starts;
  // ResponseBody counts remaining_ down and looks at start_ to tell a whole file from a range.
  bool SetResponse(const char*, int code, int64_t offset, int64_t length) override {
    WebServer_ConnectionSetResponse(server_, connection_, code, length);
    remaining_ = length;
    start_ = offset;
    return code >= 200 && code <= 299;
  }
  void SetResponseHeader(const char* name, const char* value) override {
    // The value goes in as an argument of "%s", so a percent sign in it is not read as a format.
    WebServer_ConnectionSetResponseHeader(server_, connection_, name, "%s", value != nullptr ? value : "");
  }
  void MoveDataStore(std::string bytes) override {
    bytes_ = std::move(bytes);
    position_ = 0;
  }

  // A whole body given at once (a script result or an instance id).
  bool Respond(int code, std::string body) {
    SetResponse(nullptr, code, 0, int64_t(body.size()));
    MoveDataStore(std::move(body));
    return true;
  }
  // Returns false, which ResponseHeader passes on to say that no body follows.
  bool RespondEmpty(int code) {
    SetResponse(nullptr, code, 0, 0);
    return false;
  }

  // Clears what belongs to the response only. The path and the request body stay, as
  // ResponseHeader calls this before it reads them.
  void ResetBody() {
    SkinFile_Delete(&file_);
    bytes_.clear();
    position_ = 0;
    remaining_ = 0;
    start_ = 0;
  }

  std::string path;  // normalised: what the filter judged
  std::string body;  // the request body
  bool body_too_large = false;
  // Owned by the state and freed through ResetBody or the destructor. When it is null, the body
  // comes from bytes_.
  SkinFile* file_ = nullptr;
  std::string bytes_;
  size_t position_ = 0;
  int64_t remaining_ = 0;
  int64_t start_ = 0;

 private:
  core::WebServer* server_;
  core::WebServerConnection* connection_;
};

}  // namespace

struct SkinWebServer : core::WebServer::Observer {
  SkinWebServer();

  void RequestHeader(core::WebServer* server, core::WebServerConnection* connection) override;
  bool RequestBody(core::WebServer* server, core::WebServerConnection* connection, int64_t available) override;
  bool ResponseHeader(core::WebServer* server, core::WebServerConnection* connection) override;
  bool ResponseBody(core::WebServer* server, core::WebServerConnection* connection, int64_t room) override;
  bool ConnectionOpen(core::WebServer* server, core::WebServerConnection* connection) override;
  void ConnectionClose(core::WebServer* server, core::WebServerConnection* connection) override;
  void ListenChanged(core::WebServer* server, const uint8_t address[4], int port) override;

  bool IsOwnHost(const std::string& host) const;
  bool IsAllowedOrigin(const std::string& origin) const;
  bool AnswerInstances(SkinWebServerConnection* state, core::WebServerConnection* connection);

  core::Printable printable{"SkinWebServer", nullptr};
  void* listen_user = nullptr;
  SkinWebServerListenChangedFunc listen_changed = nullptr;
  std::unique_ptr<core::WebServer> server;
  void* external_paths = nullptr;
  skin::SkinWebServerFilter* filter = nullptr;  // owned by the core server
  std::string address;
  int8_t child_steps = 0;
  skin::ScriptInvoker invoker;  // no requester name
};

namespace {

// The handle is set in ConnectionOpen and cleared in ConnectionClose, so this may be called only
// between the two.
SkinWebServerConnection* State(core::WebServer* server, core::WebServerConnection* connection) {
  auto* state = static_cast<SkinWebServerConnection*>(WebServer_ConnectionGetUserHandle(server, connection));
  CHECK_POINTER(state);
  return state;
}

}  // namespace

// printable is declared ahead of server, so it is already built when the core server receives its
// address; the order of the two members matters.
SkinWebServer::SkinWebServer() : server(std::make_unique<core::WebServer>(&printable, this)) {
  static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
  server->SetListenIP(kLoopback);
  server->SetListenPort(0);
  server->SetListenAttemptWait(2);
  server->SetTimeout(0);
  server->SetPersistentConnections(true);
  server->SetRestrictedConnections(core::kWebServerMaxConnections / 2, kSkinWebServerExternalIdleSeconds);
}

bool SkinWebServer::ConnectionOpen(core::WebServer* owner, core::WebServerConnection* connection) {
  WebServer_ConnectionSetUserHandle(owner, connection, new SkinWebServerConnection(owner, connection));
  return true;
}

void SkinWebServer::ConnectionClose(core::WebServer* owner, core::WebServerConnection* connection) {
  delete static_cast<SkinWebServerConnection*>(WebServer_ConnectionGetUserHandle(owner, connection));
  WebServer_ConnectionSetUserHandle(owner, connection, nullptr);
}

// Dropping the text makes SkinWebServer_GetAddressPath build it anew for the new port. The filter
// learns its end before the callback runs, so a client started from the callback can already be
// matched.
void SkinWebServer::ListenChanged(core::WebServer*, const uint8_t ip[4], int port) {
  address.clear();
  // The other end of every client socket, by which the filter finds them.
  if (filter != nullptr) filter->SetServerEnd(ip, port);
  if (listen_changed != nullptr) listen_changed(this, listen_user, ip, port);
}

void SkinWebServer::RequestHeader(core::WebServer* owner, core::WebServerConnection* connection) {
  SkinWebServerConnection* state = State(owner, connection);
  // With persistent connections one state serves many requests, so the former body has to go
  // before this one is gathered.
  state->body.clear();
  // The path is served as the server normalised it and the filter judges
  // it: a request never expands macros, whose keys read the command line,
  // the environment and files, so a brace is a character like any other.
  state->path = WebServer_ConnectionGetFilename(owner, connection);
  // Host and Origin are judged with the head, before any body is read.
  if (!IsOwnHost(WebServer_ConnectionGetHost(owner, connection))) {
    WebServer_ConnectionRefuse(owner, connection, 403);
    return;
  }
  if (std::string_view(state->path).substr(1).starts_with(kInstances) &&
      !IsAllowedOrigin(WebServer_ConnectionGetRequestHeader(owner, connection, "Origin"))) {
    WebServer_ConnectionRefuse(owner, connection, 403);
    return;
  }
  // The limit itself is allowed: a body of 33554432 bytes passes and one more byte gives 413.
  if (WebServer_ConnectionGetRequestLength(owner, connection) > kSkinWebServerMaxBody)
    WebServer_ConnectionRefuse(owner, connection, 413);
}

// Appends the bytes announced for this call, so a body arriving over several calls is put together
// in order. With 20000 available, the full pieces are 8192, 8192 and 3616 bytes. A failed or empty
// read ends the loop, which would otherwise never bring available down.
bool SkinWebServer::RequestBody(core::WebServer* owner, core::WebServerConnection* connection, int64_t available) {
  SkinWebServerConnection* state = State(owner, connection);
  char piece[kBodyPiece];
  while (available > 0) {
    int read = 0;
    if (!WebServer_ConnectionRequestRead(owner, connection, piece, int(std::min<int64_t>(available, kBodyPiece)),
                                         &read) ||
        read <= 0) {
      break;
    }
    state->body.append(piece, size_t(read));
    available -= read;
  }
  return true;
}

// Splits at the last colon and compares the port as text, so on port 8080 "localhost:8080" passes,
// while "localhost" alone and "localhost:08080" do not. With no active port nothing matches.
bool SkinWebServer::IsOwnHost(const std::string& host) const {
  const int port = server->GetActiveListenPort();
  if (port == 0) return false;
  // Read in place: this runs for every request.
  const std::string_view text(host);
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  char digits[16];
  const auto written = std::to_chars(digits, digits + sizeof(digits), port);
  const std::string_view name = text.substr(0, colon);
  return text.substr(colon + 1) == std::string_view(digits, size_t(written.ptr - digits)) &&
         (EqualsWithoutCase(name, "127.0.0.1") || EqualsWithoutCase(name, "localhost"));
}

bool SkinWebServer::IsAllowedOrigin(const std::string& origin) const {
  // Browsers leave Origin out of same-origin GET and HEAD requests, so an empty one has to pass.
  if (origin.empty()) return true;
  const int port = server->GetActiveListenPort();
  if (EqualsWithoutCase(origin, fmt::format("http://127.0.0.1:{}", port)) ||
      EqualsWithoutCase(origin, fmt::format("http://localhost:{}", port))) {
    return true;
  }
  const std::string dev = SkinApp_GetDevServer();
  return !dev.empty() && URL_CompareHosts(origin.c_str(), dev.c_str()) &&
         URL_ParseProtocol(origin.c_str()) == URL_ParseProtocol(dev.c_str());
}

bool SkinWebServer::AnswerInstances(SkinWebServerConnection* state, core::WebServerConnection* connection) {
  const std::string_view rest = std::string_view(state->path).substr(1);
  // Tested ahead of everything else, so without interop access, or with CEF enabled, neither the
  // body nor an id is looked at.
  if (!skin::SkinHandler::HasAccess(skin::kSkinContentAccessInterop) || SkinApp_GetCEFEnabled())
    return state->RespondEmpty(404);
  const std::string method = WebServer_ConnectionGetMethod(server.get(), connection);
  if (rest.size() == kInstances.size()) {
    std::string type_name;
    std::string window;
    std::string instance_id;
    if (!SkinWebServer_ParseCreateInstance(state->body, &type_name, &window, &instance_id))
      return state->RespondEmpty(400);
    // The id from the body, which may be empty, goes in, and the one found there afterwards is the
    // answer; an empty one counts as failure even when the call reports success.
    if (!invoker.CreateInstance(window.c_str(), type_name.c_str(), &instance_id) || instance_id.empty())
      return state->RespondEmpty(400);
    return state->Respond(201, instance_id);
  }
  const std::string id(rest.substr(kInstances.size()));
  if (id.empty()) return state->RespondEmpty(400);
  // Tested ahead of the method, so an unknown id gives 404 for each of them, and a 400 below means
  // that a known object failed to release or to run.
  if (!invoker.HasInstance(id.c_str())) return state->RespondEmpty(404);
  if (EqualsWithoutCase(method, "DELETE")) return state->RespondEmpty(invoker.ReleaseInstance(id.c_str()) ? 200 : 400);
  if (EqualsWithoutCase(method, "HEAD")) return state->RespondEmpty(200);
  if (EqualsWithoutCase(method, "POST")) {
    std::ostringstream output;
    if (!invoker.Invoke(id.c_str(), state->body.c_str(), &output)) return state->RespondEmpty(400);
    WebServer_ConnectionSetResponseHeader(server.get(), connection, "Content-Type", "%s", "application/json");
    return state->Respond(200, output.str());
  }
  // No status: the server answers 500 for a method objects do not know.
  return false;
}

bool SkinWebServer::ResponseHeader(core::WebServer* owner, core::WebServerConnection* connection) {
  SkinWebServerConnection* state = State(owner, connection);
  // A response broken off earlier may have left a file or bytes behind, so this comes before
  // anything below fills the state anew.
  state->ResetBody();
  // Turns away "/" and the empty path, which also makes the substr(1) below valid.
  if (state->path.size() < 2) return state->RespondEmpty(404);
  const std::string dev = SkinApp_GetDevServer();
  if (!dev.empty()) {
    // Set ahead of the later answers, so script results and errors carry these headers too, not
    // only the pre-flight.
    WebServer_ConnectionSetResponseHeader(owner, connection, "Access-Control-Allow-Origin", "%s", dev.c_str());
    WebServer_ConnectionSetResponseHeader(owner, connection, "Access-Control-Allow-Methods", "%s",
                                          "GET, HEAD, POST, DELETE, OPTIONS");
    if (EqualsWithoutCase(WebServer_ConnectionGetMethod(owner, connection), "OPTIONS"))
      return state->RespondEmpty(200);
  }
  if (std::string_view(state->path).substr(1).starts_with(kInstances)) return AnswerInstances(state, connection);

  // Content: the handler serves the path the filter judged, with the URL's
  // query (or a posted form, a text up to any NUL, as the query) and the
  // request's headers.
  const bool posted = WebServer_ConnectionGetRequestLength(owner, connection) > 0;
  const skin::SkinHandlerRequest request{state->path, URL_ParseQuery(WebServer_ConnectionGetURL(owner, connection)),
                                         posted ? std::string_view(state->body.c_str()) : std::string_view()};
  if (state->GetResponse(request, true, &state->file_)) {
    // The handler positioned the entry at the body's start.
    return state->file_ != nullptr || !state->bytes_.empty();
  }
  const int code = WebServer_ConnectionGetResponseCode(owner, connection);
  if (code < 400) return false;
  // Browsers ask for the icon, and their developer tools for source maps, by themselves, so a 404
  // for these does not lead to BlockPeer. Another error code for the same path still does.
  if (code == 404 && (EqualsWithoutCase(state->path, "/favicon.ico") || EndsWithoutCase(state->path, ".map")))
    return false;
  uint8_t ip[4] = {};
  WebServer_ConnectionGetIP(owner, connection, ip);
  server->filter()->BlockPeer(ip, WebServer_ConnectionGetPort(owner, connection), false);
  return false;
}

// Sends at most one piece and returns true while more is due. Each way out with false has called
// ResetBody first, so no file stays open between requests on a persistent connection.
bool SkinWebServer::ResponseBody(core::WebServer* owner, core::WebServerConnection* connection, int64_t room) {
  SkinWebServerConnection* state = State(owner, connection);
  // A whole file of a directory skin goes from its descriptor to the socket
  // (on the socket's workers); one that fits a single piece leaves with its
  // head here and now.
  if (state->file_ != nullptr && state->start_ == 0 && state->remaining_ > kSkinWebServerChunk &&
      WebServer_ConnectionGetResponseCode(owner, connection) == 200) {
    const int descriptor = SkinFile_ReleaseDescriptor(state->file_);
    if (descriptor >= 0) {
      // Copied out first, because ResetBody sets remaining_ to 0.
      const int64_t length = state->remaining_;
      state->ResetBody();
      WebServer_ConnectionResponseSendFile(owner, connection, descriptor, 0, length);
      return false;
    }
  }
  // With 40000 bytes left and 20000 of room in each pass, the pieces are 15360, 15360 and 9280.
  const int chunk = int(std::min<int64_t>({room, kSkinWebServerChunk, state->remaining_}));
  if (chunk < 1) {
    state->ResetBody();
    return false;
  }
  char buffer[kSkinWebServerChunk];
  int count = 0;
  bool more = false;
  if (state->file_ != nullptr) {
    more = SkinFile_Read(state->file_, buffer, chunk, &count);
  } else {
    count = int(std::min<size_t>(size_t(chunk), state->bytes_.size() - state->position_));
    std::copy_n(state->bytes_.data() + state->position_, count, buffer);
    state->position_ += size_t(count);
    more = state->position_ < state->bytes_.size();
  }
  int written = 0;
  // A short write cannot be made up for, since the source has already moved on by count bytes; the
  // body is ended rather than sent with a gap.
  if (count > 0 && (!WebServer_ConnectionResponseWrite(owner, connection, buffer, count, &written) || written != count)) {
    state->ResetBody();
    return false;
  }
  state->remaining_ -= count;
  // Either end is enough: a range stops when remaining_ runs out though the file has more, and a
  // source that ends early stops here as well.
  if (!more || state->remaining_ <= 0) {
    state->ResetBody();
    return false;
  }
  return true;
}

SkinWebServer* SkinWebServer_Create() { return new SkinWebServer(); }

// Stops the core server while the SkinWebServer, its observer, is still whole. During the delete,
// members declared after the core server, such as invoker and address, are destroyed before it.
void SkinWebServer_Delete(SkinWebServer** server) {
  CHECK_POINTER(server);
  if (*server == nullptr) return;
  (*server)->server->Stop();
  delete *server;
  *server = nullptr;
}

bool SkinWebServer_Start(SkinWebServer* server) {
  CHECK_POINTER(server);
  // The filter takes the values as they are now; a setter called later changes only the
  // SkinWebServer. It is installed before the start so that ListenChanged finds it.
  server->filter = new skin::SkinWebServerFilter(false, server->child_steps, server->external_paths);
  server->server->set_filter(server->filter);
  return WebServer_Start(server->server.get());
}

void SkinWebServer_Process(SkinWebServer* server) {
  CHECK_POINTER(server);
  server->server->Process();
}

double SkinWebServer_GetNextProcessTime(SkinWebServer* server) {
  CHECK_POINTER(server);
  return server->server->NextProcessTime();
}

bool SkinWebServer_IsRunning(SkinWebServer* server) {
  CHECK_POINTER(server);
  return server->server->IsRunning();
}

void SkinWebServer_AddListenPort(SkinWebServer* server, int port) {
  CHECK_POINTER(server);
  server->server->AddListenPort(port);
}

void SkinWebServer_ResetListenPort(SkinWebServer* server) {
  CHECK_POINTER(server);
  server->server->ResetListenPort();
}

// The text is built on first demand and kept until ListenChanged clears it. While port or address
// is not yet known it stays empty, and the next call tries again.
std::string SkinWebServer_GetAddressPath(SkinWebServer* server) {
  CHECK_POINTER(server);
  if (server->address.empty() && server->server->IsRunning()) {
    uint8_t ip[4] = {};
    const int port = server->server->GetActiveListenPort();
    if (port != 0 && server->server->GetActiveListenIP(ip))
      server->address = fmt::format("http://{}.{}.{}.{}:{}/", ip[0], ip[1], ip[2], ip[3], port);
  }
  return server->address;
}

void SkinWebServer_SetListenChangedCallback(SkinWebServer* server, void* user, SkinWebServerListenChangedFunc fn) {
  CHECK_POINTER(server);
  server->listen_user = user;
  server->listen_changed = fn;
}

void SkinWebServer_SetExternallyAccessiblePaths(SkinWebServer* server, void* paths) {
  CHECK_POINTER(server);
  server->external_paths = paths;
}

void SkinWebServer_SetEnableChildAccess(SkinWebServer* server, int8_t steps) {
  CHECK_POINTER(server);
  server->child_steps = steps;
}

core::WebServer* SkinWebServer_GetServer(SkinWebServer* server) {
  CHECK_POINTER(server);
  return server->server.get();
}

// The three outputs are written only on success, so a caller's values survive a body that does not
// parse.
bool SkinWebServer_ParseCreateInstance(const std::string& body, std::string* type_name, std::string* window,
                                       std::string* instance_id) {
  CHECK_POINTER(type_name);
  CHECK_POINTER(window);
  CHECK_POINTER(instance_id);
  void* document = Dictionary_Create();
  bool ok = core::JSON(document).Load(std::string_view(body));
  const auto& type = Dictionary_GetStringByKey(document, "typename");
  const auto& owner = Dictionary_GetStringByKey(document, "window");
  // Both strings are tested for being present, not for having text: an empty "typename" passes
  // here and is left to CreateInstance.
  ok = ok && type && owner;
  if (ok) {
    *type_name = *type;
    *window = *owner;
    *instance_id = Dictionary_GetStringByKey(document, "instanceId").value_or("");
  }
  // There is no earlier return, so the container is released whether or not the text parsed; the
  // strings have been copied to the outputs by then.
  Dictionary_Release(&document);
  return ok;
}
