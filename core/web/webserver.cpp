// The embedded HTTP server: start and stop, listening attempts over the
// port list, accepting connections and the processing pass.
#include "core/web/webserver.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/aio/asyncsocket.h"
#include "core/core.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webserver-internal.h"

namespace core {
namespace {

// The form the event queue calls: `user` is the server that WakeServer queued.
bool ServerEvent(void* user) {
  static_cast<WebServer*>(user)->Process();
  return true;
}

}  // namespace

std::string WebServer_FormatIP(const uint8_t address[4]) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

void WebServer::Internals::WakeServer(WebServer* server) {
  // Queued under the server's own pointer, the same one Stop passes to remove events still
  // waiting.
  EventQueue_AddProcessByThreadId(server->owner_thread_, server, ServerEvent);
}

WebServer::WebServer(const Printable* parent, Observer* observer)
    : printable_("WebServer", parent), observer_(observer), listen_socket_(AsyncSocket_Create()) {}

WebServer::~WebServer() {
  // Stop comes first because it still uses the listening socket and frees the connections.
  Stop();
  AsyncSocket_Release(&listen_socket_);
}

// The server takes ownership: the filter set before is deleted, and this one goes with the server.
void WebServer::set_filter(WebServerFilter* filter) { filter_.reset(filter); }

void WebServer::SetDefaultDocument(const char* path) {
  CHECK_POINTER(path);
  // A longer path is cut to its first 319 bytes.
  default_document_.assign(path, std::min<size_t>(std::strlen(path), 319));
}

namespace {

bool AcceptCallback(AsyncSocket*, void* user, AsyncSocket* accepted) {
  auto* server = static_cast<WebServer*>(user);
  return WebServer::Internals::Accept(server, accepted);
}

}  // namespace

bool WebServer::Internals::Accept(WebServer* server, AsyncSocket* accepted) {
  // Held to the end, also while the new connection is processed below, so that pass runs with
  // connections_lock_ already taken.
  std::lock_guard guard(server->connections_lock_);
  // Closed connections wait for the next pass to be freed: they hold no room.
  const auto open = std::count_if(server->connections_.begin(), server->connections_.end(),
                                  [](const WebServerConnection* c) { return !c->closed; });
  // With a limit of 2 and three entries, one of them closed, 2 are open and the newcomer is
  // refused.
  if (open >= server->max_connections_) {
    server->printable_.Log(LogLevel::kWarning, "Too many connections ({}), refusing one", open);
    AsyncSocket_Close(accepted);
    return true;
  }
  auto* connection = new WebServerConnection(server, accepted);
  // Left at 0, the activity time would make a new connection look idle since the clock's origin.
  connection->last_activity = server->pass_time_.load();
  // Listed before its callbacks are installed, so a connection that receives events is one that
  // Stop and the passes can reach.
  server->connections_.push_back(connection);
  WebServerConnection_Attach(connection);
  // Judged now, before the next accept: a connection the filter refuses or
  // restricts beyond its share is gone before it can count against others.
  if (Thread_GetCurrentId() == server->owner_thread_) {
    WebServerConnection_Process(connection);
  } else {
    // On another thread the judging is queued, since the phases must run on the owner thread.
    WebServerConnection_Wake(connection);
  }
  return true;
}

// Closed connections stay in the list until a pass frees them, so they are left out here.
int WebServer::Internals::restricted_count(WebServer* server) {
  std::lock_guard guard(server->connections_lock_);
  return static_cast<int>(std::count_if(server->connections_.begin(), server->connections_.end(),
                                        [](const WebServerConnection* c) { return c->restricted && !c->closed; }));
}

void WebServer::Internals::CloseSamePeer(WebServer* server, WebServerConnection* connection) {
  std::lock_guard guard(server->connections_lock_);
  for (WebServerConnection* other : server->connections_) {
    // The connection itself is in the list too and must be skipped. Matches are closed but stay
    // listed, so the loop's iterators hold; a later pass frees them.
    if (other != connection && !other->closed && other->remote_port == connection->remote_port &&
        std::memcmp(other->remote_address, connection->remote_address, 4) == 0)
      WebServerConnection_CloseForced(other);
  }
}

bool WebServer::Start() {
  if (running_) return true;
  if (!filter_) filter_ = std::make_unique<WebServerFilter>(false);
  // The calling thread becomes the owner: passes are queued to it and accepts are directed to it.
  owner_thread_ = Thread_GetCurrentId();
  start_time_ = Time_GetCurrent();
  pass_time_ = start_time_;
  {
    std::unique_lock guard(ports_lock_);
    // A count of 0 makes the first attempt due at once, whatever was tried in an earlier run.
    attempts_ = 0;
  }
  running_ = true;
  printable_.Log(LogLevel::kInfo, "Running [{}]", owner_thread_);
  // Accepts run where the connections are judged and processed.
  AsyncSocket_SetEventThread(listen_socket_, owner_thread_);
  // Nothing listens yet: the first Process opens the socket through AttemptListen.
  AsyncSocket_SetAcceptCallback(listen_socket_, this, AcceptCallback);
  return true;
}

void WebServer::CloseListenSocket() {
  AsyncSocket_Close(listen_socket_);
  listening_ = false;
  active_port_ = 0;
  std::memset(active_address_, 0, sizeof(active_address_));
}

bool WebServer::Stop() {
  if (!running_) return true;
  // The callback goes first, so no accept adds a connection while the list is being emptied.
  AsyncSocket_SetAcceptCallback(listen_socket_, nullptr, nullptr);
  CloseListenSocket();
  {
    std::lock_guard guard(connections_lock_);
    for (WebServerConnection* connection : connections_) {
      if (!connection->closed) WebServerConnection_CloseForced(connection);
      delete connection;
    }
    connections_.clear();
  }
  // Passes still queued hold a plain pointer to this server and would run on freed memory after
  // the destructor. This needs owner_thread_ as Start set it.
  EventQueue_RemoveInstanceByThreadId(owner_thread_, this);
  stop_time_ = Time_GetCurrent();
  running_ = false;
  printable_.Log(LogLevel::kInfo, "Uptime - {}", Time_DurationString(stop_time_ - start_time_, 0));
  return true;
}

bool WebServer::AttemptListen() {
  int port = 0;
  {
    std::unique_lock guard(ports_lock_);
    if (ports_.empty()) return false;
    const unsigned n = static_cast<unsigned>(ports_.size());
    // The wait applies between rounds of the list, not between its ports. With three ports,
    // attempts 0, 1 and 2 go on successive passes; attempt 3 returns to the first port and must
    // wait more than listen_attempt_wait_ seconds after attempt 2.
    const bool due = attempts_ % n != 0 || attempts_ == 0 || pass_time_ - last_attempt_ > listen_attempt_wait_;
    if (!due) return false;
    // A negative port becomes 0, with which a bind lets the system choose a port.
    port = std::max(0, ports_[attempts_ % n]);
    ++attempts_;
    last_attempt_ = pass_time_;
  }
  uint8_t address[4];
  {
    // The address is copied under the lock, so the socket calls below run without it and do not
    // hold up the setters.
    std::shared_lock guard(ports_lock_);
    std::memcpy(address, listen_address_, 4);
  }
  // Each attempt begins with a newly opened socket, whatever state the last one left.
  AsyncSocket_Close(listen_socket_);
  AsyncSocket_Open(listen_socket_, kAsyncSocketTcp);
  if (!AsyncSocket_Bind(listen_socket_, address, port)) {
    printable_.Log(LogLevel::kError, "Unable to bind for listen ({}:{}) [{}]", WebServer_FormatIP(address), port,
                   AsyncSocket_GetLastError(listen_socket_));
    AsyncSocket_Close(listen_socket_);
    return false;
  }
  if (!AsyncSocket_Listen(listen_socket_, 1000)) {
    printable_.Log(LogLevel::kError, "Unable to listen ({}:{}) [{}]", WebServer_FormatIP(address), port,
                   AsyncSocket_GetLastError(listen_socket_));
    AsyncSocket_Close(listen_socket_);
    return false;
  }
  // Read back from the socket, because the port asked for may have been 0.
  AsyncSocket_GetLocalIP(listen_socket_, active_address_, &active_port_);
  listening_ = true;
  printable_.Log(LogLevel::kInfo, "Listening for incoming connections ({}:{})", WebServer_FormatIP(active_address_),
                 active_port_);
  AsyncSocket_StartAccepting(listen_socket_);
  return true;
}

void WebServer::Process() {
  if (!running_) return;
  // One clock reading serves the whole pass: the retry wait above and the activity time of
  // connections accepted later both use it.
  pass_time_ = Time_GetCurrent();
  bool reopen = false;
  {
    std::unique_lock guard(ports_lock_);
    // Read and cleared under one lock: a setter that runs after this raises the flag again for the
    // next pass.
    reopen = listen_reset_;
    listen_reset_ = false;
  }
  if (reopen) CloseListenSocket();
  if (!listening_ || !AsyncSocket_IsOpen(listen_socket_)) {
    listening_ = false;
    // The observer hears of successful listens only; an attempt that failed or was not yet due is
    // silent.
    if (AttemptListen() && observer_ != nullptr) observer_->ListenChanged(this, active_address_, active_port_);
  }
  ProcessConnections();
}

void WebServer::ProcessConnections() {
  // Held for the whole pass, so Accept on another thread cannot grow the list during the loops.
  std::lock_guard guard(connections_lock_);
  // Connections closed in an earlier pass or event go first.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->closed) {
      delete *it;
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  // Processing may close connections but never adds or removes entries.
  for (size_t i = 0; i < connections_.size(); ++i) WebServerConnection_Process(connections_[i]);
}

// Infinity means no pass is needed, minus infinity means one is wanted at once; otherwise the
// earliest time any connection asks for.
double WebServer::NextProcessTime() const {
  double next = std::numeric_limits<double>::infinity();
  if (!running_) return next;
  {
    std::shared_lock guard(ports_lock_);
    if (listen_reset_) return -next;
  }
  // While the socket is not listening a pass is wanted at once; AttemptListen itself decides
  // whether a retry is due.
  if (!listening_ || !AsyncSocket_IsOpen(listen_socket_)) return -next;
  std::lock_guard guard(connections_lock_);
  for (const WebServerConnection* connection : connections_)
    next = std::min(next, WebServerConnection_NextProcessTime(connection));
  return next;
}

// False between Start and the first successful listen, and again while the socket is being
// reopened.
bool WebServer::IsRunning() const { return running_ && listening_; }

bool WebServer::GetActiveListenIP(uint8_t out[4]) const {
  // On false, `out` is left untouched.
  if (!listening_) return false;
  std::memcpy(out, active_address_, 4);
  return true;
}

int WebServer::GetActiveListenPort() const { return running_ && listening_ ? active_port_ : 0; }

int WebServer::GetConnectionCount() const {
  std::lock_guard guard(connections_lock_);
  // Closed connections not yet freed by a pass are counted too, unlike in Accept's limit.
  return static_cast<int>(connections_.size());
}

// The setters may run on any thread: the listening socket is closed by the
// owner's next pass, which then opens it on the new port or address.
void WebServer::SetListenPort(int port) {
  std::unique_lock guard(ports_lock_);
  ports_.assign(1, port);
  // Makes the new port due on the next pass, without the wait between rounds.
  attempts_ = 0;
  listen_reset_ = true;
}

void WebServer::AddListenPort(int port) {
  std::unique_lock guard(ports_lock_);
  // No reset is asked for: a socket already listening stays on its port, and the new one is tried
  // when the attempts reach it.
  ports_.push_back(port);
}

void WebServer::ResetListenPort() {
  std::unique_lock guard(ports_lock_);
  // With no ports left AttemptListen returns false, so the server stays closed to new clients
  // until a port is added.
  ports_.clear();
  listen_reset_ = true;
}

void WebServer::SetListenIP(const uint8_t address[4]) {
  std::unique_lock guard(ports_lock_);
  std::memcpy(listen_address_, address, 4);
  listen_reset_ = true;
}

}  // namespace core

// Plain functions outside the namespace that forward to the methods; `server` is used unchecked
// and must not be null.
bool WebServer_Start(core::WebServer* server) { return server->Start(); }
bool WebServer_Stop(core::WebServer* server) { return server->Stop(); }
void WebServer_SetListenPort(core::WebServer* server, int port) { server->SetListenPort(port); }
void WebServer_AddListenPort(core::WebServer* server, int port) { server->AddListenPort(port); }
void WebServer_ResetListenPort(core::WebServer* server) { server->ResetListenPort(); }
void WebServer_SetListenIP(core::WebServer* server, const uint8_t address[4]) { server->SetListenIP(address); }
void WebServer_SetListenAttemptWait(core::WebServer* server, int seconds) { server->SetListenAttemptWait(seconds); }
void WebServer_SetTimeout(core::WebServer* server, int seconds) { server->SetTimeout(seconds); }
void WebServer_SetPersistentConnections(core::WebServer* server, bool on) { server->SetPersistentConnections(on); }
