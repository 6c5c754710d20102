// core::WebServer: a small HTTP/1.1 server on asynchronous IPv4 sockets.
//
// It serves the skin's local web server and the notification end point. The
// server parses requests and writes response heads; what to answer is up to
// its owner's Observer, and which clients may talk to it up to its
// WebServerFilter. It has no thread of its own: the owner calls Process on
// the thread that called Start. Each connection's socket events run on that
// thread, in its own wait when it watches its sockets (AsyncSocket_WatchThread)
// and else through its event queue: it reads, answers and sends in the same
// pass, so a request reaches the observer as soon as its bytes are there
// (not at the owner's next pass) and a small answer leaves without a
// hand-over between threads; what one send does not take goes on from the
// socket workers. Process is still needed for listening attempts,
// time-outs and sends the socket could not take at once.
//
// Each connection moves through the phases Open, RequestHeader, RequestBody,
// ResponseHeader, ResponseBody, ResponseFinish, Linger, Close, Done. A
// request head is at most 8191 bytes; the body length comes from a
// decimal "Content-Length" (any method); a request with "Transfer-Encoding",
// a malformed, signed, hexadecimal or overflowing length, or two unequal
// lengths is answered 400 (501 for the encoding) and the connection closed,
// so no request's bytes are ever read as another request. "Expect:
// 100-continue" gets "100 Continue" before the body is read. Persistent
// connections (off by default) keep going only when the server allows them,
// the request does not say "close" and, for HTTP/1.0, says "keep-alive". A
// HEAD response carries its head only. At most kWebServerMaxConnections
// connections are held open (a setting); further accepts are closed. The
// filter judges a connection as it is accepted (on the owner thread, where
// the listening socket's events run), so a client it refuses, or admits
// with a restricted answer beyond the restricted share, is closed before
// the next accept and never holds room of the others. Clients the filter
// admits with a restricted answer may be held to fewer connections and a
// shorter idle time (SetRestrictedConnections). The filter judges a request's
// path and the connection once its head is in: a refused request is
// answered 403 before any of its body is read (and, when it has one, the
// connection closed). A connection that ends takes its reports to the
// filter with it (WebServerFilter::EndPeer).
//
// Defaults: listen address 127.0.0.1, ports {80}, a new listening attempt 30
// s after the whole port list failed, idle time-out 60 s.
//
// Threading: Start, Stop, Process and every WebServer_Connection* call belong
// to the owner thread; the port and address setters may run on any thread.
// Observer calls run on the owner thread inside Process or its events.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/runtime/printable.h"
#include "core/web/webserver-filter.h"
#include "core/web/webserver-status.h"

struct AsyncSocket;

namespace core {

struct WebServerConnection;

// Connections a server holds at most unless told otherwise.
constexpr int kWebServerMaxConnections = 256;
// The largest request head, terminator included.
constexpr int kWebServerMaxHeader = 8191;

class WebServer {
 public:
  // What the owner answers. Every call runs on the owner thread.
  class Observer {
   public:
    virtual ~Observer() = default;
    // The request line and headers are parsed; record what is needed, set
    // response headers.
    virtual void RequestHeader(WebServer* server, WebServerConnection* connection) {}
    // `available` body bytes are waiting; true when they were consumed with
    // WebServer_ConnectionRequestRead. False refuses the body (405).
    virtual bool RequestBody(WebServer* server, WebServerConnection* connection, int64_t available) {
      return false;
    }
    // Sets status, length and headers; true when a body follows.
    virtual bool ResponseHeader(WebServer* server, WebServerConnection* connection) { return false; }
    // Writes up to `room` bytes with WebServer_ConnectionResponseWrite (or
    // hands a file over, WebServer_ConnectionResponseSendFile); true when
    // more is to come. Asked again in the same pass while the write queue
    // holds less than 64 KiB, and again once the socket has taken some of
    // it (or the file's bytes have all gone).
    virtual bool ResponseBody(WebServer* server, WebServerConnection* connection, int64_t room) { return false; }
    // False refuses the connection.
    virtual bool ConnectionOpen(WebServer* server, WebServerConnection* connection) { return true; }
    // The connection is going away.
    virtual void ConnectionClose(WebServer* server, WebServerConnection* connection) {}
    // The server has started listening.
    virtual void ListenChanged(WebServer* server, const uint8_t address[4], int port) {}
  };

  // Defaults as above; the observer is not owned and may be null.
  WebServer(const Printable* parent, Observer* observer);
  // Stops a running server and destroys its connections.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Takes ownership; the previous filter is destroyed.
  void set_filter(WebServerFilter* filter);
  WebServerFilter* filter() const { return filter_.get(); }

  // Starts on the calling thread (a base filter is installed when none is
  // set); listening begins with the next Process. True.
  bool Start();
  // Closes the listening socket and every connection. True.
  bool Stop();
  // One processing pass: a listening attempt when due, then every
  // connection. Nothing when not running.
  void Process();
  // When Process next has work (Time_GetCurrent's clock): at once while it
  // is to listen or a connection is between phases that a pass moves on;
  // a connection that waits for its next request only at its idle time-out;
  // infinity when not running or nothing waits. Owner thread.
  double NextProcessTime() const;
  // Running and listening.
  bool IsRunning() const;
  bool GetActiveListenIP(uint8_t out[4]) const;
  // 0 when not listening.
  int GetActiveListenPort() const;
  int GetConnectionCount() const;

  void SetListenPort(int port);
  void AddListenPort(int port);
  void ResetListenPort();
  void SetListenIP(const uint8_t address[4]);
  void SetListenAttemptWait(int seconds) { listen_attempt_wait_ = seconds; }
  void SetTimeout(int seconds) { timeout_ = seconds; }
  void SetPersistentConnections(bool on) { persistent_connections_ = on; }
  void SetMaxConnections(int count) { max_connections_ = count; }
  // Connections the filter admits with a restricted answer (neither
  // kAccept nor kRefuse): at most `count` of them at a time (further ones
  // are closed as the filter answers), each closed after `seconds` without
  // a byte in either direction (0: the server's time-out).
  void SetRestrictedConnections(int count, int seconds) {
    restricted_max_ = count;
    restricted_timeout_ = seconds;
  }
  // Request paths that are secrets (one-time keys) show only their first
  // four characters in log lines.
  void SetLogPathsMasked(bool on) { log_paths_masked_ = on; }
  bool log_paths_masked() const { return log_paths_masked_; }
  // The path of a request without one; at most 319 characters.
  void SetDefaultDocument(const char* path);

  const Printable& printable() const { return printable_; }

  // Internal to the server's sources.
  struct Internals;

 private:
  friend struct Internals;

  bool AttemptListen();
  void CloseListenSocket();
  void ProcessConnections();

  Printable printable_;
  Observer* observer_;
  std::unique_ptr<WebServerFilter> filter_;
  int owner_thread_ = 0;
  std::string default_document_ = "default.htm";
  double start_time_ = 0;
  double stop_time_ = 0;
  // Written by Process, read by accepts that may run on a socket worker.
  std::atomic<double> pass_time_{0};
  mutable std::recursive_mutex connections_lock_;
  std::vector<WebServerConnection*> connections_;
  mutable std::shared_mutex ports_lock_;
  uint8_t listen_address_[4] = {127, 0, 0, 1};
  uint8_t active_address_[4] = {};
  int active_port_ = 0;
  std::vector<int> ports_{80};
  unsigned attempts_ = 0;
  double last_attempt_ = 0;
  bool listen_reset_ = false;
  AsyncSocket* listen_socket_ = nullptr;
  bool running_ = false;
  bool listening_ = false;
  bool persistent_connections_ = false;
  int listen_attempt_wait_ = 30;
  int timeout_ = 60;
  int max_connections_ = kWebServerMaxConnections;
  int restricted_max_ = kWebServerMaxConnections;
  int restricted_timeout_ = 0;
  bool log_paths_masked_ = false;
};

}  // namespace core

// The server's C-style calls; each acts as its member above.
bool WebServer_Start(core::WebServer* server);
bool WebServer_Stop(core::WebServer* server);
void WebServer_SetListenPort(core::WebServer* server, int port);
void WebServer_AddListenPort(core::WebServer* server, int port);
void WebServer_ResetListenPort(core::WebServer* server);
void WebServer_SetListenIP(core::WebServer* server, const uint8_t address[4]);
void WebServer_SetListenAttemptWait(core::WebServer* server, int seconds);
void WebServer_SetTimeout(core::WebServer* server, int seconds);
void WebServer_SetPersistentConnections(core::WebServer* server, bool on);

// Connection calls: owner thread, inside the observer's calls or between
// passes. A copy of a request header's value, empty when absent.
std::string WebServer_ConnectionGetRequestHeader(core::WebServer* server, core::WebServerConnection* connection,
                                                 const char* name);
// A pointer into the request headers; false when absent.
bool WebServer_ConnectionGetRequestHeaderPtr(core::WebServer* server, core::WebServerConnection* connection,
                                             const char* name, const char** value);
int WebServer_ConnectionGetPort(core::WebServer* server, core::WebServerConnection* connection);
bool WebServer_ConnectionGetIP(core::WebServer* server, core::WebServerConnection* connection, uint8_t out[4]);
const char* WebServer_ConnectionGetMethod(core::WebServer* server, core::WebServerConnection* connection);
const char* WebServer_ConnectionGetURL(core::WebServer* server, core::WebServerConnection* connection);
// The request's path without query and fragment (the default document for
// an empty one), normalised (URL_NormalizeRequestPath, decoded): the path
// the filter judges. A target whose path does not normalise is answered 400
// before the observer sees it.
const char* WebServer_ConnectionGetFilename(core::WebServer* server, core::WebServerConnection* connection);
// The host the request names: the authority of an absolute-form target,
// which wins over "Host" (RFC 9112 section 3.2.2), else the "Host" header;
// empty for a target of another form (or an absolute one without an
// authority). The authority is returned whole, user information included,
// so that a caller comparing it with its own name refuses such a target.
std::string WebServer_ConnectionGetHost(core::WebServer* server, core::WebServerConnection* connection);
double WebServer_ConnectionGetLastTouch(core::WebServer* server, core::WebServerConnection* connection);
int WebServer_ConnectionGetResponseCode(core::WebServer* server, core::WebServerConnection* connection);
// The declared body length, -1 for none.
int64_t WebServer_ConnectionGetRequestLength(core::WebServer* server, core::WebServerConnection* connection);
void* WebServer_ConnectionGetUserHandle(core::WebServer* server, core::WebServerConnection* connection);
void WebServer_ConnectionSetUserHandle(core::WebServer* server, core::WebServerConnection* connection, void* user);
// Sets a response header from a printf-style format. False (nothing set)
// when the name or the value holds CR, LF or NUL, or a name is empty. Null
// name or format is fatal.
bool WebServer_ConnectionSetResponseHeader(core::WebServer* server, core::WebServerConnection* connection,
                                           const char* name, const char* format, ...);
// Status and body length (-1 = unknown: the connection closes after it).
void WebServer_ConnectionSetResponse(core::WebServer* server, core::WebServerConnection* connection, int code,
                                     int64_t length);
// Inside the observer's RequestHeader: answers the request with `code` (400
// to 599) and an empty body without reading its body, then closes the
// connection. Another code is fatal.
void WebServer_ConnectionRefuse(core::WebServer* server, core::WebServerConnection* connection, int code);
// Copies at most min(size, what is left of the body) waiting body bytes
// into `buffer`. True.
bool WebServer_ConnectionRequestRead(core::WebServer* server, core::WebServerConnection* connection, void* buffer,
                                     int size, int* read);
// Begins the response when not yet begun and queues as much of `data` as
// the write queue takes (*written). False when the head did not fit or the
// write failed.
// Nothing is queued while file bytes are still being sent (*written 0).
bool WebServer_ConnectionResponseWrite(core::WebServer* server, core::WebServerConnection* connection,
                                       const void* data, int size, int* written);
// Begins the response when not yet begun and makes `length` bytes of the
// open file `descriptor` from `offset` the next body bytes: they go from the
// file to the socket on the socket's workers (sendfile), in turns shared
// with the other connections, and never pass through the process; the
// response's head leaves with them from there. They count as written at
// once; the response finishes, and the connection
// reads its next request, only once all of them are out. The connection
// takes the descriptor over, also when the call fails, and closes it once
// its bytes are out or the connection ends. False when the head did not
// fit, a file is being sent already, or `length` is not positive.
bool WebServer_ConnectionResponseSendFile(core::WebServer* server, core::WebServerConnection* connection,
                                          int descriptor, int64_t offset, int64_t length);
