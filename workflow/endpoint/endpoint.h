// NotificationEndPoint: joins the notification centres of two processes of
// the system, the interactive host and the elevated worker it starts.
//
// Each process owns one end point: a loopback HTTP server (127.0.0.1, any
// free port, persistent connections) that streams every local notification
// to each connected peer, and outgoing connections ("remotes", over libcurl)
// that read the peer's stream and fire its notifications locally. Each
// direction is its own HTTP connection, opened by the receiving side to a
// one-time URL ("http://127.0.0.1:PORT/" + 32 hex digits) that the other
// side issued; the path is accepted once and keys the stream's RC4 cipher.
//
// The stream is a chunked response that never ends: one chunk per
// notification, the enciphered JSON record {"id", "type", "notification",
// "sender", "arguments" (without "canLocal")} behind its plain length line.
// Notifications that came from a peer ("isRemote") or may not leave
// ("canRemote" false) are not forwarded. An elevated process fires only the
// few kinds of record a host may send it (pause, resume, cancel, answers,
// limits, run starts) and logs the rest as "Not allowed". While a peer is
// connected, "NotificationEndPoint"/"KeepAlive" goes out every 8 s; a
// remote that hears none for 16 s counts its direction as lost.
//
// Notifications fired (class "NotificationEndPoint", sender the end point's
// id): "Running" when its server listens, "Connected" once both directions
// of a peer are up, "Disconnected" when a connected peer loses one, and
// also when a peer's only direction ends before the peer was ever fully
// connected (a worker whose host is gone must hear of it).
//
// The end-point URL is a secret for its one use: log lines show only its
// first four hex digits.
//
// Threading: main thread only (the server, the transfers, firing and
// forwarding all run in Process and the notification passes).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/printable.h"
#include "core/web/webserver.h"
#include "workflow/endpoint/endpoint-filter.h"

namespace workflow {

class NotificationEndPoint : public core::WebServer::Observer {
 public:
  // Milliseconds between keep-alives, and seconds a remote waits for one.
  static constexpr int kKeepAliveMs = 8000;
  static constexpr double kKeepAliveTimeout = 16.0;

  NotificationEndPoint();
  ~NotificationEndPoint() override;
  NotificationEndPoint(const NotificationEndPoint&) = delete;
  NotificationEndPoint& operator=(const NotificationEndPoint&) = delete;

  // Installs a fresh end-point filter and starts the server (listening
  // begins with the next Process).
  bool Start();
  bool Stop();
  bool IsRunning() const;
  // Listening with at least one accepted stream.
  bool IsConnected() const;
  // One pass: the server, then the remotes' transfers; a finished transfer
  // counts as its peer's incoming direction lost and the remote goes.
  // Whether any remote remains (true while the server is not running).
  bool Process();
  // When Process next has work (Time_GetCurrent's clock): the server's
  // answer, at once while a remote's transfer runs.
  double NextProcessTime() const;

  // A new one-time URL of this end point.
  std::string GetWebServerURL();
  // Withdraws the identifier after the URL's last "/"; false without one.
  bool RemoveWebServerURL(const char* url);
  // Connects to a peer's one-time URL: loopback only, one remote per host
  // and port. Whether the URL is a loopback one. Null is fatal.
  bool AddEndPoint(const char* url);
  // Drops the remote of exactly that URL (without regard to case).
  bool RemoveEndPoint(const char* url);
  // Lets the process `pid` connect once (see NotificationEndPointFilter).
  void TrustPid(int pid);
  void ForgetPid(int pid);
  // Drops every remote, client and stream.
  void Reset();

  const char* GetInstanceId() const { return printable_.GetId(); }
  int GetListenPort() const { return server_.GetActiveListenPort(); }

  // core::WebServer::Observer
  void RequestHeader(core::WebServer* server, core::WebServerConnection* connection) override;
  bool ResponseHeader(core::WebServer* server, core::WebServerConnection* connection) override;
  bool ResponseBody(core::WebServer* server, core::WebServerConnection* connection, int64_t room) override;
  bool ConnectionOpen(core::WebServer* server, core::WebServerConnection* connection) override;
  void ConnectionClose(core::WebServer* server, core::WebServerConnection* connection) override;
  void ListenChanged(core::WebServer* server, const uint8_t address[4], int port) override;

  // Internal to the end point's sources.
  struct Stream;
  struct Remote;
  void TrackEndPoint(const std::string& peer, bool incoming, bool connected);
  const core::Printable& printable() const { return printable_; }
  bool elevated() const { return elevated_; }
  bool worker() const { return worker_; }
  NotificationEndPointFilter* filter() const { return filter_; }

 private:
  struct Client {
    bool outgoing = false;
    bool incoming = false;
    bool full = false;
  };
  static bool OnKeepAlive(void* user, const char* type, const char* notification, const char* sender,
                          void* dictionary);
  void ReleaseStream(Stream* stream);

  core::Printable printable_;
  std::set<std::string> paths_;
  bool elevated_;
  bool worker_;
  std::set<Stream*> streams_;
  std::vector<std::unique_ptr<Remote>> remotes_;
  std::map<std::string, Client> clients_;
  bool keep_alive_observed_ = false;
  NotificationEndPointFilter* filter_ = nullptr;  // owned by the server
  core::WebServer server_;
};

// A shortened form of an end-point URL for log lines: scheme, host and port
// and the first four hex digits of its path.
std::string EndPoint_MaskURL(const std::string& url);

}  // namespace workflow
