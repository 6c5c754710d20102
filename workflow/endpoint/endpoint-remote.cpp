// The notification end point's receiving side: remotes that read a peer's
// stream over libcurl and fire its records locally.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/core.h"
#include "core/crypto/rc4.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "workflow/endpoint/endpoint-internal.h"

namespace workflow {
namespace {

// Reads the streams of peers and replays their records as local notifications. AddEndPoint creates
// a Remote, whose transfer advances only when Process calls Perform. During that call libcurl runs
// OnHeader, which identifies the peer and marks its incoming direction connected, and OnWrite,
// which passes the body through Receive's cipher and the scanner to Fire. KeepAlive records move a
// Remote's deadline, which OnKeepAlive checks on a repeating timer.
constexpr const char* kClass = "NotificationEndPoint";

// What an elevated process accepts from its peer.
constexpr struct {
  const char* type;
  const char* notification;
} kElevatedAllowed[] = {
    {"Task", "Pause"},          {"Task", "Resume"},        {"WebGet", "RedirectChanged"},
    {"Workflow", "Cancel"},     {"Challenge", "Response"}, {"Repository", "ChallengeResponse"},
    {"WorkflowRun", "Start"},   {"WorkflowApp", "LocalLimit"}, {"WorkflowApp", "RemoteLimit"},
};

// Both names must match within one entry, ignoring case: Task.Cancel is turned down although Task
// and Cancel each occur in the table.
bool ElevatedMayFire(const char* type, const char* notification) {
  return std::any_of(std::begin(kElevatedAllowed), std::end(kElevatedAllowed), [&](const auto& entry) {
    return String_CompareWithoutCase(entry.type, type) && String_CompareWithoutCase(entry.notification, notification);
  });
}

// "host:port" of a URL, for log lines that must not show its path.
std::string HostAndPort(const std::string& url) {
  const size_t start = url.find("//");
  const size_t from = start == std::string::npos ? 0 : start + 2;
  return url.substr(from, url.find('/', from) - from);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* remote = static_cast<NotificationEndPoint::Remote*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const size_t colon = line.find(':');
  // The status line and the blank line that ends the headers have no colon. Returning the full
  // count tells libcurl to go on; another value would abort the transfer.
  if (colon == std::string_view::npos) return size * count;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (remote->owner->worker() && core::StringCaseEqualTo{}(name, "EndPoint-PID")) {
    // Decimal digits only: the id decides which process may connect.
    int pid = 0;
    // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow.
    bool digits = !value.empty() && value.size() <= 9;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      for (char c : value) pid = pid * 10 + (c - '0');
      remote->peer_pid = pid;
    }
  } else if (core::StringCaseEqualTo{}(name, "EndPoint-ID")) {
    // Cut to the same 35 characters as in RequestHeader, since both directions must use the same
    // key in clients_.
    remote->peer.assign(value.substr(0, 35));
    // The pid has to be known from an earlier header line. It is trusted here so that the filter
    // can admit the peer's connection back to this server.
    if (remote->peer_pid > 0) remote->owner->TrustPid(remote->peer_pid);
    remote->owner->TrackEndPoint(remote->peer, true, true);
    remote->scanner.Reset();
  }
  return size * count;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  static_cast<NotificationEndPoint::Remote*>(user)->Receive(data, size * count);
  return size * count;
}

}  // namespace

NotificationEndPoint::Remote::Remote(NotificationEndPoint* end_point, const std::string& peer_url)
    : printable("NotificationEndPointRemote", &end_point->printable()),
      owner(end_point),
      url(peer_url),
      cipher(CryptSymmetric_Create()),
      deadline(Time_GetCurrent() + NotificationEndPoint::kKeepAliveTimeout) {
  CryptSymmetric_Reset(cipher, &kRC4Interface);
  // The last path part of the URL is the cipher key. The peer's ResponseHeader takes its
  // encryption key from the same path, so both sides start with equal RC4 states.
  const std::string key(URL_ParseFilename(url.c_str()));
  CryptSymmetric_SetDecryptKey(cipher, reinterpret_cast<const uint8_t*>(key.data()),
                               static_cast<int32_t>(key.size()), nullptr, 0);
  multi = curl_multi_init();
  easy = curl_easy_init();
  headers = curl_slist_append(headers, (std::string("EndPoint-ID: ") + owner->GetInstanceId()).c_str());
  // GetWebServerURL registers a new path on each call. The peer reads this header in RequestHeader
  // and connects back through it, which sets up the other direction.
  headers = curl_slist_append(headers, ("EndPoint-URL: " + owner->GetWebServerURL()).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // No proxy: a proxy from the environment would be handed the key.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // This only queues the transfer; nothing is sent before the first Perform.
  curl_multi_add_handle(multi, easy);
  owner->printable().Log(LogLevel::kInfo, "End point added ({})", HostAndPort(url));
}

NotificationEndPoint::Remote::~Remote() {
  // libcurl wants the easy handle taken out of the multi handle before either is cleaned up, and
  // the header list has to outlive the transfer that uses it.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  Class_Release(reinterpret_cast<void**>(&cipher));
  owner->printable().Log(LogLevel::kInfo, "End point removed ({})", HostAndPort(url));
}

bool NotificationEndPoint::Remote::Perform() {
  int running = 0;
  curl_multi_perform(multi, &running);
  if (running > 0) return true;
  int left = 0;
  // Empties the message queue without looking at the results, because an error and a normal end
  // are handled alike by Process.
  while (curl_multi_info_read(multi, &left) != nullptr) {
  }
  return false;
}

void NotificationEndPoint::Remote::Receive(const char* bytes, size_t size) {
  // The cipher works in place.
  std::string plain(bytes, size);
  // RC4 keeps its position between calls, so the body bytes must pass through here once and in
  // order. A lost or repeated byte would garble what follows it.
  CryptSymmetric_Decrypt(cipher, nullptr, 0, reinterpret_cast<uint8_t*>(plain.data()), static_cast<int32_t>(size));
  scanner.Feed(
      plain, [this](std::string_view record) { Fire(record); }, [this](std::string_view) { LogInvalid("", "", ""); });
}

void NotificationEndPoint::Remote::LogInvalid(const char* type, const char* notification, const char* sender) {
  if (owner->printable().GetVerboseLevel() >= 1)
    owner->printable().Log(LogLevel::kError, "Invalid - {}.{} ({})", type, notification, sender);
}

void NotificationEndPoint::Remote::Fire(std::string_view text) {
  void* record = Dictionary_Create();
  core::JSON json(record);
  const bool loaded = json.Load(text);
  const char* type = nullptr;
  const char* notification = nullptr;
  const char* sender = nullptr;
  const bool complete = loaded && Dictionary_GetStringPtrByKey(record, "type", &type) &&
                        Dictionary_GetStringPtrByKey(record, "notification", &notification) &&
                        Dictionary_GetStringPtrByKey(record, "sender", &sender) && type != nullptr &&
                        notification != nullptr && sender != nullptr;
  if (!complete) {
    LogInvalid(type ? type : "", notification ? notification : "", sender ? sender : "");
  } else if (String_CompareWithoutCase(type, kClass) && String_CompareWithoutCase(notification, "KeepAlive")) {
    // Consumed here and not fired locally. The test comes before the elevated check, so
    // keep-alives work without an entry in the allowed table.
    deadline = Time_GetCurrent() + NotificationEndPoint::kKeepAliveTimeout;
  } else if (owner->elevated() && !ElevatedMayFire(type, notification)) {
    if (owner->printable().GetVerboseLevel() >= 1)
      owner->printable().Log(LogLevel::kError, "Not allowed - {}.{}", type, notification);
  } else {
    // A dictionary of its own gives isRemote a place even when the record came without arguments.
    void* arguments = Dictionary_Create();
    void* given = nullptr;
    if (Dictionary_GetDictionaryByKey(record, "arguments", &given)) {
      Dictionary_Merge(arguments, given, kDictionaryMergeOverwrite);
    }
    // Set after the merge so that it overrides a value sent by the peer. Forward skips
    // notifications with this flag, which keeps two end points from echoing an event back and
    // forth.
    Dictionary_SetBooleanByKey(arguments, "isRemote", true);
    owner->printable().Log(1, "Incoming event - {}.{}", type, notification);
    NotificationCenter_FireAfterDelay(type, notification, sender, 0, arguments);
    Dictionary_Release(&arguments);
  }
  Dictionary_Release(&record);
}

bool NotificationEndPoint::AddEndPoint(const char* url) {
  CHECK_POINTER(url);
  if (!URL_IsLocalhost(url)) return false;
  for (const auto& remote : remotes_) {
    // A known host counts as success and the new URL is not opened. This ends the mutual
    // connecting: A's request makes B connect back, and B's request names A's existing peer again.
    if (URL_CompareHosts(remote->url.c_str(), url)) return true;
  }
  remotes_.push_back(std::make_unique<Remote>(this, url));
  return true;
}

bool NotificationEndPoint::RemoveEndPoint(const char* url) {
  CHECK_POINTER(url);
  auto it = std::find_if(remotes_.begin(), remotes_.end(),
                         [url](const auto& remote) { return String_CompareWithoutCase(remote->url.c_str(), url); });
  if (it == remotes_.end()) return false;
  // Copied first, because erasing the entry destroys the Remote that holds the string. It is empty
  // if the peer has not answered, and then the second erase finds nothing.
  const std::string peer = (*it)->peer;
  remotes_.erase(it);
  clients_.erase(peer);
  return true;
}

double NotificationEndPoint::NextProcessTime() const {
  // Minus infinity means due at once: the transfers have no wake-up time of their own and advance
  // only by polling.
  if (server_.IsRunning() && !remotes_.empty()) return -std::numeric_limits<double>::infinity();
  return server_.NextProcessTime();
}

bool NotificationEndPoint::Process() {
  server_.Process();
  if (!server_.IsRunning()) return true;
  for (auto it = remotes_.begin(); it != remotes_.end(); ++it) {
    if ((*it)->Perform()) continue;
    const std::string peer = (*it)->peer;
    // The erase ends the use of the iterator, hence the break below. At most one ended remote is
    // handled per pass; the others wait for the next call.
    remotes_.erase(it);
    if (peer.empty()) {
      // The peer never answered: nothing will ever connect it.
      printable_.Log(LogLevel::kInfo, "Connection Changed - (none) - Incoming - Disconnected");
      NotificationCenter_FireAfterDelay(kClass, "Disconnected", GetInstanceId(), 0, nullptr);
    } else {
      TrackEndPoint(peer, true, false);
      clients_.erase(peer);
    }
    break;
  }
  return !remotes_.empty();
}

bool NotificationEndPoint::OnKeepAlive(void* user, const char*, const char*, const char*, void*) {
  auto* self = static_cast<NotificationEndPoint*>(user);
  // Returning before the next KeepAlive is scheduled lets the timer chain end when the server has
  // stopped.
  if (!self->server_.IsRunning()) return true;
  // One notification does two jobs: after the delay it calls this observer again, and Forward
  // carries it to the peers, where Fire extends their deadlines.
  NotificationCenter_FireAfterDelay(kClass, "KeepAlive", self->GetInstanceId(), kKeepAliveMs, nullptr);
  const double now = Time_GetCurrent();
  for (const auto& remote : self->remotes_) {
    if (now <= remote->deadline || remote->peer.empty()) continue;
    self->printable_.Log(LogLevel::kInfo, "Connection Changed - {} - {} - {}", remote->peer, "Incoming", "Timeout");
    // Only the tracking changes here. The Remote stays in remotes_ until Process sees its transfer
    // end, so the loop's iterators remain valid.
    self->TrackEndPoint(remote->peer, true, false);
  }
  return true;
}

}  // namespace workflow
