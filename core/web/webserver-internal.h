// The embedded HTTP server's connection record and the helpers its source
// files share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/runtime/printable.h"
#include "core/web/webserver-head.h"
#include "core/web/webserver-request.h"
#include "core/web/webserver.h"

struct AsyncSocket;
struct DuplexStream;

namespace core {

enum class WebServerPhase : uint8_t {
  kUnknown = 0,
  kOpen = 1,
  kRequestHeader = 2,
  kRequestBody = 3,
  kResponseHeader = 4,
  kResponseBody = 5,
  kResponseFinish = 6,
  kLinger = 7,
  kClose = 8,
  kDone = 9,
};

const char* WebServerPhase_Name(WebServerPhase phase);
// "a.b.c.d" of an IPv4 address in network order, for log lines.
std::string WebServer_FormatIP(const uint8_t address[4]);

// Seconds a lingering connection (its send side shut) is given before it is
// closed gracefully, and a draining one (bytes still queued) before it is
// closed by force.
constexpr double kWebServerLingerSeconds = 5.0;
// Body bytes a connection's write queue holds at most: a socket drains far
// faster than that, and a queue grown to its whole capacity stays that big
// for the connection's life.
constexpr int kWebServerBodyQueued = 64 * 1024;

struct WebServerConnection {
  WebServerConnection(WebServer* server, AsyncSocket* socket);
  ~WebServerConnection();

  Printable printable;
  WebServer* server;
  AsyncSocket* socket;
  DuplexStream* streams;
  WebServerRequestHeaders request_headers;
  // The response's header lines as they go out (WebServerHead_Set), and
  // the head written from them; both keep their room from one response to
  // the next.
  WebServerHeadLines response_lines;
  std::string response_head;
  // The request head as received and the response's Date text; the
  // connection keeps their room.
  std::string request_head;
  std::string date;
  std::string method;
  std::string url;
  std::string path;
  std::string version;
  std::string referer;
  std::string user_agent;
  uint8_t remote_address[4] = {};
  int remote_port = 0;
  int status = 0;
  int64_t request_length = -1;
  int64_t response_length = -1;
  int64_t bytes_read = 0;
  int64_t bytes_written = 0;
  WebServerPhase phase = WebServerPhase::kOpen;
  std::atomic<int> peer_closed{0};
  std::atomic<double> last_received{0};  // when the last bytes arrived
  // The response is complete: the send side is to be shut once the queue
  // is empty (asked by the owner, done by the sending thread, which alone
  // knows that nothing is left in the socket's own buffer).
  std::atomic<int> shutdown_requested{0};
  // The owner waits for the write queue to take bytes (room for more body,
  // an empty queue to finish or close on): the socket's next take of them
  // brings a pass. Other takes need none, and cost the owner no wake-up.
  std::atomic<int> send_wait{0};
  std::atomic<int> write_shut{0};
  // File bytes of the body that follow the queued ones (sent by the socket's
  // workers, WebServer_ConnectionResponseSendFile): the descriptor, where
  // the rest starts and how much is left. Changed under file_lock; what is
  // left is also read without it, by the owner asking whether a file is
  // still going (only the owner gives a new file, so once it reads 0 the
  // file is out).
  std::mutex file_lock;
  int file_descriptor = -1;
  int64_t file_offset = 0;
  std::atomic<int64_t> file_left{0};
  // The owner is to hear of the file's end (the response closes the
  // connection); a persistent one goes on with the next request's event.
  std::atomic<bool> file_end_kick{false};
  void* user_handle = nullptr;
  double last_activity = 0;
  // The clock as the connection's pass began: what the phases and the body
  // queued within the pass stamp as their activity (one read of the clock
  // per pass, not one per step; the idle time-outs are whole seconds).
  double pass_start = 0;
  double linger_mark = 0;   // when this connection entered Linger
  double drain_start = 0;   // when Close began to wait for the send queue
  bool response_begun = false;
  bool closed = false;
  bool persistent = false;
  bool busy = false;
  bool kicked = false;          // a socket event came during the connection's own pass
  bool head_only = false;       // a HEAD request: no body goes out
  bool body_refused = false;    // the observer refused the request body
  bool close_after = false;     // answer, then close (refused requests)
  bool restricted = false;      // admitted with a restricted answer of the filter
  int observer_refusal = 0;     // a status the observer answers the request with at once
  WebServerFilter::ValidateResult validate_result = WebServerFilter::kAccept;
};

struct WebServer::Internals {
  static Printable& printable(WebServer* server) { return server->printable_; }
  static WebServer::Observer* observer(WebServer* server) { return server->observer_; }
  static WebServerFilter* filter(WebServer* server) { return server->filter_.get(); }
  static int owner(WebServer* server) { return server->owner_thread_; }
  static bool persistent(WebServer* server) { return server->persistent_connections_; }
  static int timeout(WebServer* server) { return server->timeout_; }
  static int restricted_timeout(WebServer* server) { return server->restricted_timeout_; }
  static int restricted_max(WebServer* server) { return server->restricted_max_; }
  // Open connections admitted with a restricted answer.
  static int restricted_count(WebServer* server);
  // Closes the other open connections from the remote address and port of
  // `connection`: the system allows one connection per pair, so theirs has
  // ended, and a block of theirs must not outlive it (owner thread).
  static void CloseSamePeer(WebServer* server, WebServerConnection* connection);
  static double pass_time(WebServer* server) { return server->pass_time_.load(); }
  static const std::string& default_document(WebServer* server) { return server->default_document_; }
  // Queues a server pass on the owner thread (to destroy closed connections).
  static void WakeServer(WebServer* server);
  // Takes an accepted socket (socket dispatch thread).
  static bool Accept(WebServer* server, AsyncSocket* accepted);
};

// Installs the socket callbacks and starts reading.
void WebServerConnection_Attach(WebServerConnection* connection);
// Runs the connection's phases as far as they go now (owner thread).
void WebServerConnection_Process(WebServerConnection* connection);
// When the connection next needs a pass (see WebServer::NextProcessTime).
double WebServerConnection_NextProcessTime(const WebServerConnection* connection);
// Queues WebServerConnection_Process on the owner thread.
void WebServerConnection_Wake(WebServerConnection* connection);
// Writes the response head once (status line, length rules); false when it
// did not fit whole.
bool WebServerConnection_BeginResponse(WebServerConnection* connection);
// Closes at once: no drain, linger 0.
void WebServerConnection_CloseForced(WebServerConnection* connection);

}  // namespace core
