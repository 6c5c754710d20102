// One connection of the embedded HTTP server: its socket callbacks (owner
// thread, or a socket worker's send pass) and its phases (owner thread).
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <sys/socket.h>

#include "core/aio/asyncsocket.h"
#include "core/core.h"
#include "core/formats/mime.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "core/streams/dupstream.h"
#include "core/text/str-printf.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webserver-head.h"
#include "core/web/webserver-internal.h"
#include "core/web/webserver-request.h"

namespace core {
namespace {

using Phase = WebServerPhase;
using Internals = WebServer::Internals;

double Now() { return Time_GetCurrent(); }

// When the connection's last step happened: the start of its pass inside
// one, else now.
double ActivityTime(const WebServerConnection* c) { return c->busy ? c->pass_start : Now(); }

// A request target as log lines may show it.
std::string Shown(const WebServerConnection* c, const std::string& text) {
  if (!c->server->log_paths_masked() || text.size() <= 5) return text;
  return text.substr(0, 5) + "…";
}

void SetPhase(WebServerConnection* c, Phase phase) {
  c->printable.Log(0, "Phase change - {} > {}", WebServerPhase_Name(c->phase), WebServerPhase_Name(phase));
  c->phase = phase;
  c->last_activity = ActivityTime(c);
}

// --- socket callbacks ----------------------------------------------------
//
// The socket's events run on the owner thread (its event thread), so they
// usually arrive where the connection is processed; a callback from a
// worker's send pass queues the processing instead.

// Something changed for the connection: bytes arrived or left, or the peer
// closed. On the owner thread outside the connection's pass the pass runs
// at once; inside it the pass goes round once more; elsewhere it is queued.
void Kick(WebServerConnection* c, bool may_process) {
  if (Thread_GetCurrentId() != Internals::owner(c->server)) {
    WebServerConnection_Wake(c);
  } else if (c->busy) {
    c->kicked = true;
  } else if (may_process) {
    WebServerConnection_Process(c);
  } else {
    WebServerConnection_Wake(c);
  }
}

int ReadSize(AsyncSocket*, void* user) {
  return DuplexStream_ReadGetBufferLeft(static_cast<WebServerConnection*>(user)->streams);
}

bool Read(AsyncSocket*, void* user, const uint8_t* bytes, int count) {
  auto* c = static_cast<WebServerConnection*>(user);
  // The size asked for was the room left, and this is the side's only producer.
  DuplexStream_ReadPut(c->streams, bytes, count);
  c->last_received = Now();
  // A read event is a top-level event of the owner's queue, never inside
  // an observer call: processing here is what a queued pass would do.
  Kick(c, true);
  return true;
}

// Asked only when the socket holds no unsent bytes of its own, so an empty
// queue here means everything queued has gone out.
int WriteSize(AsyncSocket* socket, void* user) {
  auto* c = static_cast<WebServerConnection*>(user);
  const int used = DuplexStream_WriteGetBufferUsed(c->streams);
  if (used == 0 && c->shutdown_requested.load() != 0 && c->write_shut.exchange(1) == 0) {
    AsyncSocket_Shutdown(socket, SHUT_WR);
    Kick(c, false);
  }
  return used;
}

int Write(AsyncSocket* socket, void* user, uint8_t* buffer, int capacity) {
  auto* c = static_cast<WebServerConnection*>(user);
  const int count = DuplexStream_WriteGet(c->streams, buffer, capacity);
  // More queued: another pass follows this one.
  if (DuplexStream_WriteGetBufferUsed(c->streams) > 0) AsyncSocket_StartWriting(socket);
  // Room in the queue for an owner that waits for it.
  if (c->send_wait.exchange(0) != 0) Kick(c, false);
  return count;
}

// The file bytes of the body, asked and reported by a send pass (a socket
// worker). A range is given only when nothing queued precedes it: the
// pass asks again after those bytes have gone.
bool WriteFile(AsyncSocket*, void* user, int64_t sent, AsyncSocketFileRange* range) {
  auto* c = static_cast<WebServerConnection*>(user);
  bool finished = false;
  {
    std::lock_guard guard(c->file_lock);
    if (range != nullptr) {
      if (c->file_left <= 0 || DuplexStream_WriteGetBufferUsed(c->streams) > 0) return false;
      *range = AsyncSocketFileRange{c->file_descriptor, c->file_offset, c->file_left};
      return true;
    }
    c->file_offset += sent;
    c->file_left -= sent;
    finished = sent > 0 && c->file_left <= 0;
    if (finished) {
      Platform_CloseDescriptor(c->file_descriptor);
      c->file_descriptor = -1;
      c->file_left = 0;
    }
  }
  // The owner hears of the file's end when something waits for it: the
  // close of a closing response, or a request that came before the end
  // (its read event found the file still going). Otherwise the next
  // request's read event finishes the response; sparing the owner thread a
  // wake-up per answer.
  if (finished && (c->file_end_kick.load() || DuplexStream_ReadGetBufferUsed(c->streams) > 0)) Kick(c, false);
  return true;
}

// Whether the write queue still holds what `waiting` says it must not; if
// so, the socket's next take of bytes brings a pass. The flag goes up
// before the second look: a take between the two is seen by the look, one
// after it sees the flag.
bool AwaitQueue(WebServerConnection* c, bool (*waiting)(WebServerConnection*)) {
  if (!waiting(c)) return false;
  c->send_wait = 1;
  return waiting(c);
}

// Body bytes the write queue takes now.
int BodyRoom(WebServerConnection* c) {
  return std::min(DuplexStream_WriteGetBufferLeft(c->streams),
                  kWebServerBodyQueued - DuplexStream_WriteGetBufferUsed(c->streams));
}

bool QueueFull(WebServerConnection* c) { return BodyRoom(c) <= 0; }

bool QueueUsed(WebServerConnection* c) { return DuplexStream_WriteGetBufferUsed(c->streams) > 0; }

bool FilePending(WebServerConnection* c) { return c->file_left.load() > 0; }

// `count` body bytes are on their way: a pass sends them, and the
// connection's pass runs unless it is running.
void BodyQueued(WebServerConnection* c, int64_t count, bool file) {
  c->bytes_written += count;
  c->last_activity = ActivityTime(c);
  // A file's head leaves with it from the workers.
  if (file) {
    AsyncSocket_StartWritingOnWorkers(c->socket);
  } else {
    AsyncSocket_StartWriting(c->socket);
  }
  if (!c->busy) WebServerConnection_Wake(c);
}

// Only once no pass can use the descriptor any more (the socket's file
// slot cleared).
void DropFile(WebServerConnection* c) {
  std::lock_guard guard(c->file_lock);
  if (c->file_descriptor >= 0) Platform_CloseDescriptor(c->file_descriptor);
  c->file_descriptor = -1;
  c->file_left = 0;
}

bool Close(AsyncSocket*, void* user) {
  auto* c = static_cast<WebServerConnection*>(user);
  c->peer_closed = 1;
  Kick(c, false);
  return true;
}

bool ProcessEvent(void* user) {
  WebServerConnection_Process(static_cast<WebServerConnection*>(user));
  return true;
}

void DetachSocket(AsyncSocket* socket) {
  AsyncSocket_SetReadSizeCallback(socket, nullptr, nullptr);
  AsyncSocket_SetReadCallback(socket, nullptr, nullptr);
  AsyncSocket_SetWriteSizeCallback(socket, nullptr, nullptr);
  AsyncSocket_SetWriteCallback(socket, nullptr, nullptr);
  AsyncSocket_SetWriteFileCallback(socket, nullptr, nullptr);
  AsyncSocket_SetCloseCallback(socket, nullptr, nullptr);
}

// --- owner thread --------------------------------------------------------

bool SendPending(WebServerConnection* c) {
  return DuplexStream_WriteGetBufferUsed(c->streams) > 0 || FilePending(c) || AsyncSocket_IsWriting(c->socket);
}

// Ends the connection: Done, callbacks gone, observer told, socket closed.
// Unless forced, a connected socket still sending is given up to the
// linger time to drain first; false while it drains.
bool CloseConnection(WebServerConnection* c, bool forced) {
  if (c->closed) return true;
  if (!forced && AsyncSocket_IsConnected(c->socket) && SendPending(c)) {
    c->send_wait = 1;
    if (c->drain_start == 0) c->drain_start = Now();
    if (Now() - c->drain_start < kWebServerLingerSeconds) return false;
    forced = true;
  }
  c->printable.Log(0, "Close connection [Phase {} Elapsed {:.1f}s]", WebServerPhase_Name(c->phase),
                   Now() - c->last_activity);
  c->phase = Phase::kDone;
  c->closed = true;
  DetachSocket(c->socket);
  DropFile(c);
  // A block belongs to this connection alone and ends with it.
  unsigned char ip[4];
  std::memcpy(ip, c->remote_address, 4);
  Internals::filter(c->server)->EndPeer(ip, c->remote_port);
  if (WebServer::Observer* observer = Internals::observer(c->server)) {
    observer->ConnectionClose(c->server, c);
  }
  // A forced close resets the connection rather than leaving the system to
  // flush it: close(2) on a lingering socket would block the owner thread.
  if (forced && AsyncSocket_IsConnected(c->socket)) AsyncSocket_SetLinger(c->socket, true, 0);
  AsyncSocket_Close(c->socket);
  Internals::WakeServer(c->server);
  return true;
}

}  // namespace

// Writes the response head once; false when it did not fit whole.
bool WebServerConnection_BeginResponse(WebServerConnection* c) {
  if (c->response_begun) return true;
  c->response_begun = true;
  c->printable.Log(1, "Response code set [{}:{}:{}]", Shown(c, c->path), c->status, c->response_length);
  const char* text = WebServer_TranslateResponseCode(c->status);
  std::string& head = c->response_head;
  if (c->status == 0 || text == nullptr) {
    Internals::printable(c->server).Log(LogLevel::kError, "Bad status message ({})", c->status);
    head.assign("HTTP/1.1 500 Response code not set");
  } else {
    char digits[16];
    const std::to_chars_result code = std::to_chars(digits, digits + sizeof(digits), c->status);
    head.assign("HTTP/1.1 ");
    head.append(digits, code.ptr);
    head.append(" ");
    head.append(text);
  }
  head.append("\r\n");
  if (c->close_after) c->persistent = false;
  if (c->response_length < 0) {
    c->persistent = false;
    WebServerHead_Set(&c->response_lines, "connection", "close");
  } else {
    char digits[24];
    const std::to_chars_result length = std::to_chars(digits, digits + sizeof(digits), c->response_length);
    WebServerHead_Set(&c->response_lines, "Content-Length", std::string_view(digits, length.ptr - digits));
    WebServerHead_Set(&c->response_lines, "Accept-Ranges", "bytes");
    WebServerHead_Set(&c->response_lines, "connection", c->persistent ? "keep-alive" : "close");
  }
  head.append(c->response_lines.text);
  head.append("\r\n");
  if (c->printable.GetVerboseLevel() > 7) {
    c->printable.Log(LogLevel::kDebug, "---- Header Out Begin ----\n{}---- Header Out End ----", head);
  }
  return DuplexStream_WritePut(c->streams, head.data(), static_cast<int>(head.size()));
}

namespace {

// Answers `status` with an empty body and closes after it.
void Refuse(WebServerConnection* c, int status) {
  c->status = status;
  c->response_length = 0;
  c->close_after = true;
  c->persistent = false;
  SetPhase(c, Phase::kResponseFinish);
}

bool PhaseOpen(WebServerConnection* c) {
  Internals::CloseSamePeer(c->server, c);
  WebServerFilter* filter = Internals::filter(c->server);
  unsigned char ip[4];
  std::memcpy(ip, c->remote_address, 4);
  const WebServerFilter::ValidateResult result = filter->ValidateConnection(ip, c->remote_port, c->last_activity);
  c->validate_result = result;
  if (result == WebServerFilter::kUndecided) return true;
  c->printable.Log(0, "Open connection [{}:{}]", WebServer_FormatIP(c->remote_address), c->remote_port);
  if (result == WebServerFilter::kRefuse) {
    // Nothing is recorded against the port: it ends with this connection,
    // and the same number from another address is another client.
    SetPhase(c, Phase::kClose);
    Internals::printable(c->server).Log(LogLevel::kInfo, "Remote TCP connection has been refused ({}:{})",
                                        WebServer_FormatIP(c->remote_address), c->remote_port);
    return true;
  }
  if (result != WebServerFilter::kAccept) {
    // Restricted clients never hold so many connections that the others
    // find the server full.
    if (Internals::restricted_count(c->server) >= Internals::restricted_max(c->server)) {
      Internals::printable(c->server).Log(LogLevel::kWarning, "Too many restricted connections, refusing one ({}:{})",
                                          WebServer_FormatIP(c->remote_address), c->remote_port);
      SetPhase(c, Phase::kClose);
      return true;
    }
    c->restricted = true;
  }
  WebServer::Observer* observer = Internals::observer(c->server);
  SetPhase(c, observer == nullptr || observer->ConnectionOpen(c->server, c) ? Phase::kRequestHeader : Phase::kClose);
  return true;
}

// The request target's path without query and fragment (origin form, or
// the path of an absolute URL).
std::string RequestPath(const std::string& url) {
  if (!url.empty() && url.front() == '/') return url.substr(0, url.find_first_of("?#"));
  return URL_ParsePath(url.c_str(), false);
}

std::string RequestHeaderValue(const WebServerRequestHeaders& headers, const char* name) {
  CHECK_POINTER(name);
  const char* value = nullptr;
  return WebServerRequestHeaders_Find(&headers, name, &value) ? value : "";
}

// A request header's value (empty when absent) into `out`, which keeps its room.
void AssignRequestHeader(WebServerConnection* c, const char* name, std::string* out) {
  const char* value = nullptr;
  out->assign(WebServerRequestHeaders_Find(&c->request_headers, name, &value) ? value : "");
}

bool PhaseRequestHeader(WebServerConnection* c) {
  std::string& head = c->request_head;
  {
    DuplexStream_ReadLock(c->streams);
    const uint8_t* bytes = nullptr;
    int count = 0;
    DuplexStream_ReadGet(c->streams, &bytes, &count);
    const std::string_view queued(reinterpret_cast<const char*>(bytes), bytes == nullptr ? 0 : count);
    const size_t end = queued.substr(0, kWebServerMaxHeader + 3).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > static_cast<size_t>(kWebServerMaxHeader)) {
      DuplexStream_ReadUnlock(c->streams);
      if (end == std::string_view::npos && queued.size() < static_cast<size_t>(kWebServerMaxHeader)) return true;
      Internals::printable(c->server).Log(LogLevel::kWarning, "Header too large");
      SetPhase(c, Phase::kClose);
      return true;
    }
    if (end + 4 <= 4) {
      DuplexStream_ReadUnlock(c->streams);
      return true;
    }
    head.assign(queued.substr(0, end + 4));
    DuplexStream_ReadDiscard(c->streams, static_cast<int>(end + 4));
    DuplexStream_ReadUnlock(c->streams);
  }
  WebServerRequestHead request;
  // The connection's header lines keep their room from one request to the next.
  const bool servable = WebServer_ParseRequestHead(head, &c->request_headers, &request);
  if (request.refusal < 0) {
    Internals::printable(c->server).Log(LogLevel::kWarning, "Malformed request headers");
    SetPhase(c, Phase::kClose);
    return true;
  }
  c->method = request.method;
  c->url = request.url;
  c->version = request.version;
  // Every later check and the observer see one normalised path.
  std::string raw_path = RequestPath(c->url);
  if (raw_path.empty()) raw_path = Internals::default_document(c->server);
  const bool path_usable = URL_NormalizeRequestPath(raw_path, true, &c->path);
  AssignRequestHeader(c, "Referer", &c->referer);
  AssignRequestHeader(c, "User-Agent", &c->user_agent);
  c->head_only = StringCaseEqualTo{}(c->method, "HEAD");
  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 only when asked.
  const bool wants_persistent = request.version == "1.0" ? request.connection_keep_alive : !request.connection_close;
  c->persistent = Internals::persistent(c->server) && wants_persistent;
  if (c->printable.GetVerboseLevel() > 7) {
    c->printable.Log(LogLevel::kDebug, "Method [{}]", c->method);
    c->printable.Log(LogLevel::kDebug, "URL [{}] [{}]", Shown(c, c->url), Shown(c, c->path));
    c->printable.Log(LogLevel::kDebug, "User Agent [{}]", c->user_agent);
    c->printable.Log(LogLevel::kDebug, "Version [{}]", c->version);
    c->printable.Log(LogLevel::kDebug, "Persistent [{}]", c->persistent ? "true" : "false");
    c->printable.Log(LogLevel::kDebug, "---- Header In Begin ----\n{}---- Header In End ----",
                     c->server->log_paths_masked() ? "(not shown)\n" : head);
  }
  WebServerHead_Clear(&c->response_lines);
  if (!servable || !path_usable) {
    const int refusal = servable ? 400 : request.refusal;
    Internals::printable(c->server).Log(LogLevel::kWarning, "Refused request ({}) [{}:{}]", refusal,
                                        WebServer_FormatIP(c->remote_address), c->remote_port);
    Refuse(c, refusal);
    return true;
  }
  c->request_length = request.content_length;
  c->observer_refusal = 0;
  if (WebServer::Observer* observer = Internals::observer(c->server)) observer->RequestHeader(c->server, c);
  if (c->observer_refusal != 0) {
    Refuse(c, c->observer_refusal);
    return true;
  }
  // Judged before any body byte is read: a refused request costs what its
  // head costs, whatever length it announces.
  WebServerFilter* filter = Internals::filter(c->server);
  unsigned char ip[4];
  std::memcpy(ip, c->remote_address, 4);
  if (!filter->ValidatePath(c->path.c_str(), c->validate_result) || !filter->ValidatePeer(ip, c->remote_port)) {
    c->printable.Log(1, "Request blocked ({}:{})", WebServer_FormatIP(c->remote_address), c->remote_port);
    if (c->request_length >= 1) {
      // Its body is never read, so nothing after it could be framed.
      Refuse(c, 403);
    } else {
      c->status = 403;
      c->response_length = 0;
      SetPhase(c, Phase::kResponseFinish);
    }
    return true;
  }
  if (c->request_length >= 1) {
    if (request.expect_continue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      DuplexStream_WritePut(c->streams, kContinue.data(), static_cast<int>(kContinue.size()));
    }
    SetPhase(c, Phase::kRequestBody);
  } else {
    SetPhase(c, Phase::kResponseHeader);
  }
  return true;
}

bool PhaseRequestBody(WebServerConnection* c) {
  const int64_t left = c->request_length - c->bytes_read;
  const int64_t available = std::min<int64_t>(DuplexStream_ReadGetBufferUsed(c->streams), left);
  if (available >= 1) {
    WebServer::Observer* observer = Internals::observer(c->server);
    const int64_t before = c->bytes_read;
    const bool consumed = !c->body_refused && observer != nullptr && observer->RequestBody(c->server, c, available);
    if (!consumed) {
      c->body_refused = true;
      c->bytes_read = before;
      DuplexStream_ReadLock(c->streams);
      DuplexStream_ReadDiscard(c->streams, static_cast<int>(available));
      DuplexStream_ReadUnlock(c->streams);
      c->bytes_read += available;
      c->last_activity = Now();
    }
  }
  if (c->bytes_read < c->request_length) return true;
  if (c->body_refused) {
    c->status = 405;
    c->response_length = 0;
    SetPhase(c, Phase::kResponseFinish);
  } else {
    SetPhase(c, Phase::kResponseHeader);
  }
  return true;
}

bool PhaseResponseHeader(WebServerConnection* c) {
  WebServerHead_Set(&c->response_lines, "Server", "Daze-Div");
  Time_EncodedString(Time_GetCurrentEncodedGMT(), kTimeRfc1123, c->date);
  WebServerHead_Set(&c->response_lines, "Date", c->date);
  const Mime::MediaType& type = Mime::Find(c->path);
  std::string content_type(type.type);
  content_type += '/';
  content_type += type.subtype;
  WebServerHead_Set(&c->response_lines, "Content-Type", content_type);
  WebServer::Observer* observer = Internals::observer(c->server);
  const bool body = observer == nullptr || observer->ResponseHeader(c->server, c);
  SetPhase(c, body && !c->head_only ? Phase::kResponseBody : Phase::kResponseFinish);
  return true;
}

// The body keeps going while the write queue takes bytes: the observer is
// asked again in the same pass until the queue holds kWebServerBodyQueued
// bytes, the body ends, or a call adds nothing (the observer has nothing
// more yet). What the socket takes makes room and brings the next pass.
bool PhaseResponseBody(WebServerConnection* c) {
  if (!WebServerConnection_BeginResponse(c)) return false;
  WebServer::Observer* observer = Internals::observer(c->server);
  if (observer == nullptr) return true;
  for (;;) {
    // The file's end brings the next pass.
    if (FilePending(c)) return true;
    if (AwaitQueue(c, QueueFull)) return true;
    // Only this thread fills the queue: the room seen above is there still.
    const int room = BodyRoom(c);
    const int64_t before = c->bytes_written;
    if (!observer->ResponseBody(c->server, c, room)) {
      SetPhase(c, Phase::kResponseFinish);
      return true;
    }
    if (c->closed) return true;
    if (c->bytes_written == before) {
      // Nothing more yet: asked again once the socket takes queued bytes.
      c->send_wait = 1;
      return true;
    }
  }
}

void ResetForNextRequest(WebServerConnection* c) {
  c->method.clear();
  c->version.clear();
  c->url.clear();
  c->path.clear();
  c->referer.clear();
  c->user_agent.clear();
  c->request_headers.text.clear();
  c->request_headers.entries.clear();
  WebServerHead_Clear(&c->response_lines);
  c->request_length = -1;
  c->response_length = -1;
  c->bytes_read = 0;
  c->bytes_written = 0;
  c->status = 0;
  c->response_begun = false;
  c->persistent = false;
  c->head_only = false;
  c->body_refused = false;
  c->last_activity = ActivityTime(c);
}

bool PhaseResponseFinish(WebServerConnection* c) {
  // Nothing of the next response may be queued before the file is out.
  if (FilePending(c)) return true;
  if (!c->head_only && c->response_length > 0 && c->bytes_written != c->response_length) return false;
  if (!WebServerConnection_BeginResponse(c)) return false;
  if (c->persistent) {
    ResetForNextRequest(c);
    SetPhase(c, Phase::kRequestHeader);
    return true;
  }
  if (AwaitQueue(c, QueueUsed)) return true;
  if (c->write_shut.load() == 0) {
    // The send side shuts once the last bytes are out; a pass is asked for
    // so that the sending thread looks.
    c->shutdown_requested = 1;
    AsyncSocket_StartWriting(c->socket);
    return true;
  }
  if (!AsyncSocket_IsConnected(c->socket)) {
    SetPhase(c, Phase::kClose);
  } else {
    SetPhase(c, Phase::kLinger);
    c->linger_mark = Now();
  }
  return true;
}

// The send side is shut: the peer is given the linger time to close its
// end. What it still sends is dropped, since unread bytes at the close
// would make the system reset the connection. Then the descriptor is closed
// gracefully: the system delivers what is queued (a slow reader of the
// body still gets all of it) and no close blocks.
bool PhaseLinger(WebServerConnection* c) {
  DuplexStream_ReadLock(c->streams);
  DuplexStream_ReadDiscard(c->streams, DuplexStream_ReadGetBufferUsed(c->streams));
  DuplexStream_ReadUnlock(c->streams);
  if (Now() - c->linger_mark < kWebServerLingerSeconds) return true;
  c->printable.Log(0, "Linger time over");
  SetPhase(c, Phase::kClose);
  return true;
}

bool RunPhase(WebServerConnection* c) {
  switch (c->phase) {
    case Phase::kOpen: return PhaseOpen(c);
    case Phase::kRequestHeader: return PhaseRequestHeader(c);
    case Phase::kRequestBody: return PhaseRequestBody(c);
    case Phase::kResponseHeader: return PhaseResponseHeader(c);
    case Phase::kResponseBody: return PhaseResponseBody(c);
    case Phase::kResponseFinish: return PhaseResponseFinish(c);
    case Phase::kLinger: return PhaseLinger(c);
    case Phase::kClose: CloseConnection(c, false); return true;
    case Phase::kDone: return true;
    default:
      Internals::printable(c->server).Log(LogLevel::kError, "Unknown state ({})", static_cast<int>(c->phase));
      CloseConnection(c, true);
      return true;
  }
}

}  // namespace

const char* WebServerPhase_Name(WebServerPhase phase) {
  static const char* const kNames[] = {"Unknown",        "Open",         "RequestHeader", "RequestBody",
                                       "ResponseHeader", "ResponseBody", "ResponseFinish", "Linger",
                                       "Close",          "Done"};
  const auto index = static_cast<size_t>(phase);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

WebServerConnection::WebServerConnection(WebServer* owner, AsyncSocket* accepted)
    : printable("Connection", &Internals::printable(owner)),
      server(owner),
      socket(AsyncSocket_AddRef(accepted)),
      streams(DuplexStream_Create()) {
  AsyncSocket_GetRemoteIP(socket, remote_address, &remote_port);
}

WebServerConnection::~WebServerConnection() {
  DetachSocket(socket);
  DropFile(this);
  AsyncSocket_Close(socket);
  EventQueue_RemoveInstanceByThreadId(Internals::owner(server), this);
  AsyncSocket_Release(&socket);
  DuplexStream_Delete(&streams);
}

void WebServerConnection_Attach(WebServerConnection* c) {
  AsyncSocket_SetNagel(c->socket, false);
  AsyncSocket_SetReadSizeCallback(c->socket, c, ReadSize);
  AsyncSocket_SetReadCallback(c->socket, c, Read);
  AsyncSocket_SetWriteSizeCallback(c->socket, c, WriteSize);
  AsyncSocket_SetWriteCallback(c->socket, c, Write);
  AsyncSocket_SetWriteFileCallback(c->socket, c, WriteFile);
  AsyncSocket_SetCloseCallback(c->socket, c, Close);
  AsyncSocket_SetEventThread(c->socket, Internals::owner(c->server));
  AsyncSocket_StartReading(c->socket);
}

void WebServerConnection_Wake(WebServerConnection* c) {
  EventQueue_AddProcessByThreadId(Internals::owner(c->server), c, ProcessEvent);
}

void WebServerConnection_CloseForced(WebServerConnection* c) { CloseConnection(c, true); }

void WebServerConnection_Process(WebServerConnection* c) {
  if (c->closed || c->busy) return;
  c->busy = true;
  c->pass_start = Now();
  while (!c->closed) {
    if (c->phase < Phase::kClose) {
      if (DuplexStream_WriteGetBufferUsed(c->streams) > 0) AsyncSocket_StartWriting(c->socket);
      if (DuplexStream_ReadGetBufferLeft(c->streams) > 0) AsyncSocket_StartReading(c->socket);
    }
    const Phase before = c->phase;
    if (!RunPhase(c)) {
      CloseConnection(c, true);
      break;
    }
    if (c->closed || c->phase != before) continue;
    if (c->phase < Phase::kClose && c->peer_closed.load()) {
      SetPhase(c, Phase::kClose);
      continue;
    }
    const int restricted_timeout = c->restricted ? Internals::restricted_timeout(c->server) : 0;
    const int timeout = restricted_timeout > 0 ? restricted_timeout : Internals::timeout(c->server);
    // The clock is read only when a timeout applies.
    const double idle = c->phase < Phase::kClose && timeout > 0
                            ? Now() - std::max(c->last_activity, c->last_received.load())
                            : 0;
    if (timeout > 0 && idle > timeout) {
      c->printable.Log(0, "Timeout [{:.1f}]", idle);
      SetPhase(c, Phase::kClose);
      continue;
    }
    // Bytes queued by this pass go out now (on this thread); what their
    // leaving changes (room for more body, an empty queue to finish on) is
    // taken up in the same pass.
    if (DuplexStream_WriteGetBufferUsed(c->streams) > 0) AsyncSocket_StartWriting(c->socket);
    if (c->kicked && !c->closed) {
      c->kicked = false;
      continue;
    }
    break;
  }
  // Room this pass made in the read queue is filled again.
  if (!c->closed && c->phase < Phase::kClose && DuplexStream_ReadGetBufferLeft(c->streams) > 0)
    AsyncSocket_StartReading(c->socket);
  c->kicked = false;
  c->busy = false;
}

double WebServerConnection_NextProcessTime(const WebServerConnection* c) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // A closed one is freed by the server pass its close queued.
  if (c->closed) return kNever;
  // Bytes of a request, room for an answer and the peer's close all arrive
  // as socket events: a connection waiting for a request needs a pass only
  // to close it at its idle time-out.
  if (c->phase != Phase::kRequestHeader) return -kNever;
  const int restricted_timeout = c->restricted ? Internals::restricted_timeout(c->server) : 0;
  const int timeout = restricted_timeout > 0 ? restricted_timeout : Internals::timeout(c->server);
  if (timeout <= 0) return kNever;
  return std::max(c->last_activity, c->last_received.load()) + timeout;
}

}  // namespace core

using core::WebServer;
using core::WebServerConnection;

std::string WebServer_ConnectionGetRequestHeader(WebServer*, WebServerConnection* c, const char* name) {
  return core::RequestHeaderValue(c->request_headers, name);
}

bool WebServer_ConnectionGetRequestHeaderPtr(WebServer*, WebServerConnection* c, const char* name,
                                             const char** value) {
  CHECK_POINTER(name);
  return core::WebServerRequestHeaders_Find(&c->request_headers, name, value);
}

int WebServer_ConnectionGetPort(WebServer*, WebServerConnection* c) { return c->remote_port; }

bool WebServer_ConnectionGetIP(WebServer*, WebServerConnection* c, uint8_t out[4]) {
  std::memcpy(out, c->remote_address, 4);
  return true;
}

const char* WebServer_ConnectionGetMethod(WebServer*, WebServerConnection* c) { return c->method.c_str(); }
const char* WebServer_ConnectionGetURL(WebServer*, WebServerConnection* c) { return c->url.c_str(); }
const char* WebServer_ConnectionGetFilename(WebServer*, WebServerConnection* c) { return c->path.c_str(); }

std::string WebServer_ConnectionGetHost(WebServer*, WebServerConnection* c) {
  const std::string& target = c->url;
  if (!target.empty() && target.front() == '/') return core::RequestHeaderValue(c->request_headers, "Host");
  // Absolute form: scheme "://" authority, the authority up to the path.
  const size_t separator = target.find("://");
  const auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (separator == std::string::npos || separator == 0 || !letter(target[0])) return "";
  for (size_t i = 1; i < separator; ++i) {
    const char ch = target[i];
    if (!letter(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') return "";
  }
  const size_t start = separator + 3;
  return target.substr(start, target.find_first_of("/?#", start) - start);
}
double WebServer_ConnectionGetLastTouch(WebServer*, WebServerConnection* c) { return c->last_activity; }
int WebServer_ConnectionGetResponseCode(WebServer*, WebServerConnection* c) { return c->status; }
int64_t WebServer_ConnectionGetRequestLength(WebServer*, WebServerConnection* c) { return c->request_length; }
void* WebServer_ConnectionGetUserHandle(WebServer*, WebServerConnection* c) { return c->user_handle; }
void WebServer_ConnectionSetUserHandle(WebServer*, WebServerConnection* c, void* user) { c->user_handle = user; }

bool WebServer_ConnectionSetResponseHeader(WebServer*, WebServerConnection* c, const char* name, const char* format,
                                           ...) {
  CHECK_POINTER(name);
  CHECK_POINTER(format);
  va_list args;
  va_start(args, format);
  bool set = false;
  // A value given whole is taken as it is, without formatting it.
  if (std::strcmp(format, "%s") == 0) {
    const char* value = va_arg(args, const char*);
    set = core::WebServerHead_Set(&c->response_lines, name, value != nullptr ? value : "");
  } else {
    std::string value;
    String_VPrintFormat(format, value, args);
    set = core::WebServerHead_Set(&c->response_lines, name, value);
  }
  va_end(args);
  return set;
}

void WebServer_ConnectionSetResponse(WebServer*, WebServerConnection* c, int code, int64_t length) {
  c->status = code;
  c->response_length = length;
}

void WebServer_ConnectionRefuse(WebServer*, WebServerConnection* c, int code) {
  CHECK_ASSERT(code >= 400 && code < 600, "Refusal is no error status");
  c->observer_refusal = code;
}

bool WebServer_ConnectionRequestRead(WebServer*, WebServerConnection* c, void* buffer, int size, int* read) {
  CHECK_POINTER(read);
  int64_t want = size;
  if (c->request_length >= 0) want = std::min<int64_t>(want, c->request_length - c->bytes_read);
  const int count = want > 0 ? DuplexStream_ReadGet(c->streams, buffer, static_cast<int>(want)) : 0;
  *read = count;
  c->bytes_read += count;
  c->last_activity = core::ActivityTime(c);
  // Inside the connection's own pass the pass goes on; outside it, one runs.
  if (!c->busy) core::WebServerConnection_Wake(c);
  return true;
}

bool WebServer_ConnectionResponseWrite(WebServer* server, WebServerConnection* c, const void* data, int size,
                                       int* written) {
  CHECK_POINTER(written);
  *written = 0;
  if (!core::WebServerConnection_BeginResponse(c)) return false;
  // Bytes queued now would leave before the file's.
  if (core::FilePending(c)) return true;
  const int count = std::min(size, DuplexStream_WriteGetBufferLeft(c->streams));
  if (count > 0 && !DuplexStream_WritePut(c->streams, data, count)) {
    core::WebServer::Internals::printable(server).Log(LogLevel::kError, "Failed writing to stream");
    return false;
  }
  *written = count;
  core::BodyQueued(c, count, false);
  return true;
}

bool WebServer_ConnectionResponseSendFile(WebServer*, WebServerConnection* c, int descriptor, int64_t offset,
                                          int64_t length) {
  bool taken = false;
  if (length > 0 && core::WebServerConnection_BeginResponse(c)) {
    std::lock_guard guard(c->file_lock);
    if (c->file_left <= 0 && c->file_descriptor < 0) {
      c->file_descriptor = descriptor;
      c->file_offset = offset;
      c->file_left = length;
      c->file_end_kick = !c->persistent;
      taken = true;
    }
  }
  if (!taken) {
    Platform_CloseDescriptor(descriptor);
    return false;
  }
  // The head goes first; the pass that finds it gone asks for the file.
  core::BodyQueued(c, length, true);
  return true;
}
