// The notification end point's streaming side (its web server's observer),
// peer tracking and keep-alives.
#include "workflow/endpoint/endpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "core/core.h"
#include "core/crypto/crypt-symmetric.h"
#include "core/crypto/rc4.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/platform/platform-info.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/app/workflow-app.h"
#include "workflow/endpoint/endpoint-internal.h"

namespace workflow {
namespace {

// Streams this process's notifications to peers as enciphered, chunked HTTP responses and tracks
// which peers are connected. ConnectionOpen attaches a Stream to the connection, RequestHeader
// notes the peer and connects back to it, and ResponseHeader spends a registered path, keys the
// cipher with it and registers Forward. From then on Forward queues notifications in the stream's
// pending bytes, and Flush hands them to the server, either at once or from ResponseBody.
// TrackEndPoint joins a peer's two directions, the Stream here and the Remote of the receiving
// side, into one Client.
constexpr const char* kClass = "NotificationEndPoint";
// Bytes a stream may hold for a peer that stops reading.
constexpr size_t kMaxPending = 16 * 1024 * 1024;
constexpr unsigned kStreamClassTag = 0x3ca4db9d;

}  // namespace

// One accepted stream to a peer.
struct NotificationEndPoint::Stream {
  unsigned tag = kStreamClassTag;
  NotificationEndPoint* owner = nullptr;
  core::WebServer* server = nullptr;
  core::WebServerConnection* connection = nullptr;
  std::string peer;
  CryptSymmetric* cipher = CryptSymmetric_Create();
  std::string pending;  // framed, enciphered bytes not yet handed to the server
  uint32_t counter = 0;
  // True once ResponseHeader has registered Forward and reported the peer as connected; the
  // clean-up undoes those steps only if it is set.
  bool observing = false;
  // Once set, Forward ignores further notifications and ResponseBody returns false to end the
  // stream.
  bool overflow = false;

  ~Stream() { Class_Release(reinterpret_cast<void**>(&cipher)); }
};

namespace {

NotificationEndPoint::Stream* StreamOf(core::WebServer* server, core::WebServerConnection* connection) {
  auto* stream = static_cast<NotificationEndPoint::Stream*>(WebServer_ConnectionGetUserHandle(server, connection));
  // A null handle is legitimate, as Reset and ConnectionClose clear it; the tag check catches a
  // handle that points to something else.
  if (stream != nullptr) CHECK_ASSERT(stream->tag == kStreamClassTag, "Class mismatch pointer %p", stream);
  return stream;
}

// Hands as much of the stream's waiting bytes to the server as it takes.
void Flush(NotificationEndPoint::Stream* stream, int64_t room) {
  // The smaller of the two limits counts: with room for 4096 and 10000 bytes waiting, 4096 are
  // offered. Zero or negative room writes nothing.
  const int count = static_cast<int>(std::min<int64_t>(room, static_cast<int64_t>(stream->pending.size())));
  if (count <= 0) return;
  int written = 0;
  if (WebServer_ConnectionResponseWrite(stream->server, stream->connection, stream->pending.data(), count,
                                        &written)) {
    // Only the bytes the server took are removed; the rest keeps its order, which both the chunk
    // framing and the cipher depend on.
    stream->pending.erase(0, static_cast<size_t>(written));
  }
}

bool Forward(void* user, const char* type, const char* notification, const char* sender, void* dictionary) {
  auto* stream = static_cast<NotificationEndPoint::Stream*>(user);
  if (stream->overflow) return true;
  if (dictionary != nullptr) {
    bool flag = false;
    // An event that came from a peer is not sent out again, or it would circle between the end
    // points.
    if (Dictionary_GetBooleanByKey(dictionary, "isRemote", &flag) && flag) return true;
    // A missing canRemote allows forwarding; only an explicit false holds the event back.
    if (Dictionary_GetBooleanByKey(dictionary, "canRemote", &flag) && !flag) return true;
  }
  void* record = Dictionary_Create();
  Dictionary_AddString(record, "id", std::to_string(stream->counter++).c_str());
  Dictionary_AddString(record, "type", type);
  Dictionary_AddString(record, "notification", notification);
  // The receiving Fire rejects a record without a sender, so a null one gets a name.
  Dictionary_AddString(record, "sender", sender != nullptr ? sender : "Global");
  if (dictionary != nullptr) {
    void* arguments = Dictionary_AddDictionary(record, "arguments");
    Dictionary_Merge(arguments, dictionary, kDictionaryMergeOverwrite);
    // Removed from the record's own arguments, so the dictionary that the other observers see
    // keeps its entry.
    Dictionary_RemoveByKey(arguments, "canLocal");
  }
  core::JSON json(record, true);
  std::string text(json.SaveBufferEstimate(), '\0');
  // The estimate only sizes the buffer; the text is then cut to the length actually written.
  text.resize(json.SaveBuffer(text.data(), text.size()));
  Dictionary_Release(&record);
  if (text.empty()) return true;
  stream->owner->printable().Log(1, "Outgoing event - {}.{}", type, notification);
  // The cipher works in place.
  std::string cipher = text;
  // Enciphering advances the RC4 state, so records must enter pending in the order in which they
  // are enciphered. The chunk framing stays outside the cipher because the peer's HTTP layer
  // strips it before deciphering.
  CryptSymmetric_Encrypt(stream->cipher, nullptr, 0, reinterpret_cast<uint8_t*>(cipher.data()),
                         static_cast<int32_t>(cipher.size()));
  char size_line[32];
  // A chunk starts with its length in hexadecimal: a 26-byte record becomes 1a, CRLF, the 26 bytes
  // and a closing CRLF.
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", text.size());
  stream->pending.append(size_line).append(cipher).append("\r\n");
  if (stream->pending.size() > kMaxPending) {
    stream->owner->printable().Log(LogLevel::kError, "Peer stopped reading ({} bytes waiting); ending its stream",
                                   stream->pending.size());
    // The cipher has already advanced past the bytes dropped below, so the peer could not decipher
    // anything sent later. The stream has to end rather than resume.
    stream->overflow = true;
    stream->pending.clear();
    return true;
  }
  Flush(stream, static_cast<int64_t>(stream->pending.size()));
  return true;
}

}  // namespace

// Shortens the last path part, which serves as the cipher key, to its first four characters: a URL
// ending in /abcdef is shown ending in /abcd and an ellipsis. A URL with nothing after its last
// slash comes back unchanged.
std::string EndPoint_MaskURL(const std::string& url) {
  const size_t slash = url.rfind('/');
  if (slash == std::string::npos || slash + 1 >= url.size()) return url;
  return url.substr(0, slash + 1) + url.substr(slash + 1, 4) + "…";
}

NotificationEndPoint::NotificationEndPoint()
    : printable_(kClass, nullptr),
      elevated_(Platform_IsElevated()),
      worker_(WorkflowApp_IsWorker()),
      server_(&printable_, this) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  server_.SetListenIP(loopback);
  // Port 0 lets the system pick a free port; GetWebServerURL asks for the actual one.
  server_.SetListenPort(0);
  server_.SetPersistentConnections(true);
  server_.SetLogPathsMasked(true);
}

NotificationEndPoint::~NotificationEndPoint() {
  // Reset clears the connections' user handles before the server stops, so a ConnectionClose
  // during Stop finds no stream and returns.
  Reset();
  server_.Stop();
  // Reset empties clients_ without going through TrackEndPoint, so the keep-alive observer may
  // still be registered with this object as its user pointer.
  if (keep_alive_observed_) {
    NotificationCenter_RemoveInstanceObserver(kClass, "KeepAlive", GetInstanceId(), this, OnKeepAlive);
  }
}

bool NotificationEndPoint::Start() {
  // A new filter for each start, so trust given during an earlier run does not carry over. The
  // pointer is kept so that TrustPid and ForgetPid can reach it.
  filter_ = new NotificationEndPointFilter(false);
  server_.set_filter(filter_);
  return server_.Start();
}

bool NotificationEndPoint::Stop() {
  server_.Stop();
  return true;
}

bool NotificationEndPoint::IsRunning() const { return server_.IsRunning(); }
bool NotificationEndPoint::IsConnected() const {
  return server_.IsRunning() &&
         std::any_of(streams_.begin(), streams_.end(), [](const Stream* stream) { return stream->observing; });
}

std::string NotificationEndPoint::GetWebServerURL() {
  // Not a plain getter: each call registers another path, which admits one stream and stays in
  // paths_ until it is used or removed.
  const std::string id = String_Guid(false);
  paths_.insert(id);
  return "http://127.0.0.1:" + std::to_string(server_.GetActiveListenPort()) + "/" + id;
}

bool NotificationEndPoint::RemoveWebServerURL(const char* url) {
  CHECK_POINTER(url);
  const char* slash = std::strrchr(url, '/');
  if (slash == nullptr) return false;
  paths_.erase(slash + 1);
  return true;
}

void NotificationEndPoint::TrustPid(int pid) {
  if (filter_ != nullptr) filter_->TrustPid(pid);
}

void NotificationEndPoint::ForgetPid(int pid) {
  if (filter_ != nullptr) filter_->ForgetPid(pid);
}

// Drops the connections silently: no Disconnected notification is fired for the peers.
void NotificationEndPoint::Reset() {
  remotes_.clear();
  clients_.clear();
  for (Stream* stream : streams_) {
    // Forward must be unregistered before the delete, or the next notification would reach a freed
    // stream.
    if (stream->observing) NotificationCenter_RemoveObserver(nullptr, nullptr, stream, Forward);
    WebServer_ConnectionSetUserHandle(stream->server, stream->connection, nullptr);
    delete stream;
  }
  streams_.clear();
}

bool NotificationEndPoint::ConnectionOpen(core::WebServer* server, core::WebServerConnection* connection) {
  auto* stream = new Stream;
  stream->owner = this;
  stream->server = server;
  stream->connection = connection;
  CryptSymmetric_Reset(stream->cipher, &kRC4Interface);
  WebServer_ConnectionSetUserHandle(server, connection, stream);
  streams_.insert(stream);
  return true;
}

void NotificationEndPoint::RequestHeader(core::WebServer* server, core::WebServerConnection* connection) {
  Stream* stream = StreamOf(server, connection);
  if (stream == nullptr) return;
  stream->peer = WebServer_ConnectionGetRequestHeader(server, connection, "EndPoint-ID").substr(0, 35);
  const std::string back = WebServer_ConnectionGetRequestHeader(server, connection, "EndPoint-URL");
  // Opens the opposite direction. AddEndPoint itself turns down URLs that are not local and hosts
  // it already reads from.
  if (!back.empty()) AddEndPoint(back.c_str());
}

bool NotificationEndPoint::ResponseHeader(core::WebServer* server, core::WebServerConnection* connection) {
  Stream* stream = StreamOf(server, connection);
  std::string path = WebServer_ConnectionGetFilename(server, connection);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  path = path.substr(0, 35);
  // The erase both checks the path and spends it. It stands last so that a connection refused for
  // the other reasons leaves the path usable.
  if (stream == nullptr || stream->observing || paths_.erase(path) == 0) {
    WebServer_ConnectionSetResponse(server, connection, 403, 0);
    return false;
  }
  // The length is unknown, hence -1; Forward writes the chunk framing itself to match the
  // Transfer-Encoding header below.
  WebServer_ConnectionSetResponse(server, connection, 200, -1);
  WebServer_ConnectionSetResponseHeader(server, connection, "Content-Type", "application/octet-stream");
  WebServer_ConnectionSetResponseHeader(server, connection, "Transfer-Encoding", "chunked");
  // Set ahead of EndPoint-ID, because the worker's OnHeader trusts the pid at the moment the id
  // line arrives.
  if (!worker_) WebServer_ConnectionSetResponseHeader(server, connection, "EndPoint-PID", "%d", getpid());
  WebServer_ConnectionSetResponseHeader(server, connection, "EndPoint-ID", "%s", GetInstanceId());
  // The key has to be in place before Forward is registered, since the first notification may be
  // enciphered right after that.
  CryptSymmetric_SetEncryptKey(stream->cipher, reinterpret_cast<const uint8_t*>(path.data()),
                               static_cast<int32_t>(path.size()), nullptr, 0);
  NotificationCenter_AddObserver(nullptr, nullptr, stream, Forward);
  stream->observing = true;
  TrackEndPoint(stream->peer, false, true);
  return true;
}

bool NotificationEndPoint::ResponseBody(core::WebServer* server, core::WebServerConnection* connection,
                                        int64_t room) {
  Stream* stream = StreamOf(server, connection);
  // False ends the response. An empty queue is no reason to end it: the stream stays open for
  // later notifications.
  if (stream == nullptr || stream->overflow) return false;
  Flush(stream, room);
  return true;
}

void NotificationEndPoint::ReleaseStream(Stream* stream) {
  streams_.erase(stream);
  // A stream that was refused or got no further than its headers was not tracked, so it leaves
  // without a Disconnected. Forward goes first, so that what TrackEndPoint fires is not queued on
  // a stream about to be deleted.
  if (stream->observing) {
    NotificationCenter_RemoveObserver(nullptr, nullptr, stream, Forward);
    TrackEndPoint(stream->peer, false, false);
  }
  delete stream;
}

void NotificationEndPoint::ConnectionClose(core::WebServer* server, core::WebServerConnection* connection) {
  Stream* stream = StreamOf(server, connection);
  if (stream == nullptr) return;
  WebServer_ConnectionSetUserHandle(server, connection, nullptr);
  ReleaseStream(stream);
}

void NotificationEndPoint::ListenChanged(core::WebServer*, const uint8_t*, int port) {
  NotificationCenter_FireAfterDelay(kClass, "Running", GetInstanceId(), 0, nullptr);
}

void NotificationEndPoint::TrackEndPoint(const std::string& peer, bool incoming, bool connected) {
  if (peer.empty()) return;
  auto any_connected = [this] {
    for (const auto& [id, client] : clients_) {
      if (client.incoming || client.outgoing) return true;
    }
    return false;
  };
  // Taken before the entry changes, because the update below may make this peer the first
  // connected one.
  const bool none_before = !any_connected();
  Client& client = clients_[peer];
  (incoming ? client.incoming : client.outgoing) = connected;
  if (connected) {
    // Updated only on connecting, so it still remembers a complete connection after a direction is
    // lost. Incoming then outgoing sets it and fires Connected; losing either one afterwards fires
    // Disconnected and removes the peer.
    client.full = client.incoming && client.outgoing;
    if (none_before && !keep_alive_observed_) {
      NotificationCenter_AddInstanceObserver(kClass, "KeepAlive", GetInstanceId(), this, OnKeepAlive);
      keep_alive_observed_ = true;
      // Starts the timer chain; OnKeepAlive schedules the following rounds itself.
      NotificationCenter_FireAfterDelay(kClass, "KeepAlive", GetInstanceId(), kKeepAliveMs, nullptr);
    }
  }
  printable_.Log(LogLevel::kInfo, "Connection Changed - {} - {} - {}", peer, incoming ? "Incoming" : "Outgoing",
                 connected ? "Connected" : "Disconnected");
  if (client.incoming && client.outgoing) {
    NotificationCenter_FireAfterDelay(kClass, "Connected", GetInstanceId(), 0, nullptr);
  } else if (client.full || (!connected && !client.incoming && !client.outgoing)) {
    // A peer that was fully connected lost a direction, or one that never
    // got there lost its last: either way it is gone.
    NotificationCenter_FireAfterDelay(kClass, "Disconnected", GetInstanceId(), 0, nullptr);
    // The client reference is invalid from here on; the check below goes through the map again.
    clients_.erase(peer);
  }
  // Keep-alives stop with the last connected peer.
  if (!connected && keep_alive_observed_ && !any_connected()) {
    NotificationCenter_RemoveInstanceObserver(kClass, "KeepAlive", GetInstanceId(), this, OnKeepAlive);
    keep_alive_observed_ = false;
  }
}

}  // namespace workflow
