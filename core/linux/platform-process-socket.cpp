// Owners of TCP sockets: the kernel's socket diagnostics (or /proc/net/tcp
// where they are missing) give the socket's inode and owner; the owner's
// processes are then searched for a descriptor "socket:[inode]". A socket
// connected to one of this process's own (a client of our server) is asked
// for by its four ends; any other is found in a dump of every socket.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-process.h"
#include "core/runtime/log.h"

namespace {

struct SocketOwner {
  uint64_t inode;
  uid_t uid;
};

// One TCP socket of a dump: its IPv4 ends (v4-mapped IPv6 ones as IPv4) and
// owner.
struct SocketEntry {
  uint8_t local[4];
  int local_port;
  uint8_t remote[4];
  int remote_port;
  SocketOwner owner;
};

// The IPv4 form of a diagnostics or table address (the unspecified IPv6
// address, a listener's remote end, as 0.0.0.0): false for other IPv6 ones.
bool AsIPv4(bool six, const uint8_t* address, uint8_t (&out)[4]) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const uint8_t kUnspecified[16] = {};
  if (six && memcmp(address, kUnspecified, 16) == 0) {
    memset(out, 0, 4);
    return true;
  }
  if (six && memcmp(address, kMapped, 12) != 0) return false;
  memcpy(out, six ? address + 12 : address, 4);
  return true;
}

// A diagnostics channel that has sent the query for the TCP sockets of
// `family` in any state: all of them with `dump`, else the one with the
// ends `id`. -1 when the kernel gives no diagnostics.
int SendDiagnosticsQuery(int family, bool dump, const inet_diag_sockid& id) {
  const int channel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (channel == -1) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query = {};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  query.request.sdiag_family = static_cast<uint8_t>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id = id;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(channel, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(channel);
    return -1;
  }
  return channel;
}

// One dump of the TCP sockets of `family` into `entries`: false when the
// kernel gives no diagnostics.
bool DiagnosticsDump(int family, std::vector<SocketEntry>* entries) {
  const int channel = SendDiagnosticsQuery(family, true, inet_diag_sockid{});
  if (channel == -1) return false;
  alignas(nlmsghdr) char buffer[32768];
  for (bool done = false; !done;) {
    const ssize_t length = recv(channel, buffer, sizeof buffer, 0);
    if (length <= 0) {
      close(channel);
      return false;
    }
    int remaining = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        close(channel);
        return false;
      }
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (message->idiag_inode == 0) continue;  // no owner (time-wait)
      const bool six = message->idiag_family == AF_INET6;
      SocketEntry entry = {};
      if (!AsIPv4(six, reinterpret_cast<const uint8_t*>(message->id.idiag_src), entry.local) ||
          !AsIPv4(six, reinterpret_cast<const uint8_t*>(message->id.idiag_dst), entry.remote))
        continue;
      entry.local_port = ntohs(message->id.idiag_sport);
      entry.remote_port = ntohs(message->id.idiag_dport);
      entry.owner = {message->idiag_inode, message->idiag_uid};
      entries->push_back(entry);
    }
  }
  close(channel);
  return true;
}

// A table address "hex:port": the words of the address are in host order.
bool ParseTableAddress(const char* text, bool six, uint8_t (&address)[4], int* port) {
  const char* colon = strchr(text, ':');
  const size_t count = six ? 4 : 1;
  if (colon == nullptr || static_cast<size_t>(colon - text) != count * 8) return false;
  uint8_t bytes[16] = {};
  for (size_t i = 0; i < count; ++i) {
    char word[9] = {};
    memcpy(word, text + i * 8, 8);
    const uint32_t value = static_cast<uint32_t>(strtoul(word, nullptr, 16));
    memcpy(bytes + i * 4, &value, 4);
  }
  *port = static_cast<int>(strtoul(colon + 1, nullptr, 16));
  return AsIPv4(six, bytes, address);
}

// The same from the text tables: "sl local rem st tx:rx tr:tm retrnsmt uid
// timeout inode".
bool TableDump(const char* table, bool six, std::vector<SocketEntry>* entries) {
  FILE* file = fopen(table, "re");
  if (file == nullptr) return false;
  char line[512];
  if (fgets(line, sizeof line, file) != nullptr) {
    while (fgets(line, sizeof line, file) != nullptr) {
      char local[48];
      char remote[48];
      unsigned uid = 0;
      unsigned long long inode = 0;
      if (sscanf(line, " %*d: %47s %47s %*s %*s %*s %*s %u %*d %llu", local, remote, &uid, &inode) != 4) continue;
      SocketEntry entry = {};
      if (inode == 0 || !ParseTableAddress(local, six, entry.local, &entry.local_port) ||
          !ParseTableAddress(remote, six, entry.remote, &entry.remote_port))
        continue;
      entry.owner = {inode, static_cast<uid_t>(uid)};
      entries->push_back(entry);
    }
  }
  fclose(file);
  return true;
}

std::vector<SocketEntry> DumpSockets() {
  std::vector<SocketEntry> entries;
  if (!DiagnosticsDump(AF_INET, &entries)) TableDump("/proc/net/tcp", false, &entries);
  if (!DiagnosticsDump(AF_INET6, &entries)) TableDump("/proc/net/tcp6", true, &entries);
  return entries;
}

int HoldsSocket(int pid, uint64_t inode);

// The local end of a TCP socket of this process whose other end is
// address:port (a connection to one of our servers), if there is one.
std::optional<sockaddr_in> OwnConnectionTo(const uint8_t* address, int port) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return std::nullopt;
  std::optional<sockaddr_in> found;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    const int descriptor = atoi(entry->d_name);
    if (descriptor == dirfd(descriptors)) continue;
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || length != sizeof peer ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port || memcmp(&peer.sin_addr, address, 4) != 0)
      continue;
    int type = 0;
    socklen_t type_length = sizeof type;
    sockaddr_in local = {};
    length = sizeof local;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0 || length != sizeof local)
      continue;
    found = local;
    break;
  }
  closedir(descriptors);
  return found;
}

// The one IPv4 TCP socket from address:port to `remote`, asked of the
// kernel by its four ends: no walk through the kernel's table of every
// socket, which a dump makes whatever it holds.
std::optional<SocketOwner> ExactSocket(const uint8_t* address, int port, const sockaddr_in& remote) {
  inet_diag_sockid id = {};
  id.idiag_sport = htons(static_cast<uint16_t>(port));
  id.idiag_dport = remote.sin_port;
  memcpy(id.idiag_src, address, 4);
  memcpy(id.idiag_dst, &remote.sin_addr, 4);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const int channel = SendDiagnosticsQuery(AF_INET, false, id);
  if (channel == -1) return std::nullopt;
  std::optional<SocketOwner> owner;
  alignas(nlmsghdr) char buffer[8192];
  const ssize_t length = recv(channel, buffer, sizeof buffer, 0);
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  if (length > 0 && NLMSG_OK(header, static_cast<int>(length)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
      header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (message->idiag_inode != 0) owner = SocketOwner{message->idiag_inode, message->idiag_uid};
  }
  close(channel);
  return owner;
}

// The socket bound to address:port. Connecting sockets may share a local
// port when their remote ends differ, so with several candidates the one
// whose other end this process holds (a connection to one of our servers)
// wins; else the first.
std::optional<SocketOwner> FindSocket(const uint8_t* address, int port) {
  if (const std::optional<sockaddr_in> own = OwnConnectionTo(address, port)) {
    if (const std::optional<SocketOwner> owner = ExactSocket(address, port, *own)) return owner;
  }
  const std::vector<SocketEntry> entries = DumpSockets();
  std::vector<const SocketEntry*> candidates;
  for (const SocketEntry& entry : entries) {
    if (entry.local_port == port && memcmp(entry.local, address, 4) == 0) candidates.push_back(&entry);
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() > 1) {
    const int self = getpid();
    for (const SocketEntry* candidate : candidates) {
      for (const SocketEntry& other : entries) {
        if (other.local_port == candidate->remote_port && memcmp(other.local, candidate->remote, 4) == 0 &&
            other.remote_port == port && memcmp(other.remote, address, 4) == 0 &&
            HoldsSocket(self, other.owner.inode) == 1)
          return candidate->owner;
      }
    }
  }
  return candidates.front()->owner;
}

// Whether the process holds the socket: 1 yes, 0 no, -1 its descriptors
// cannot be read.
int HoldsSocket(int pid, uint64_t inode) {
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = opendir(directory.c_str());
  if (descriptors == nullptr) return -1;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  int holds = 0;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    if (core::platform::ReadLinkText((directory + "/" + entry->d_name).c_str()) == wanted) {
      holds = 1;
      break;
    }
  }
  closedir(descriptors);
  return holds;
}

std::optional<uid_t> ProcessOwner(int pid) {
  struct stat status;
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &status) != 0) return std::nullopt;
  return status.st_uid;
}

// Processes found holding a socket lately, newest first. A server's clients
// come back with further connections (a browser's network process, a
// benchmark's threads), and looking at their descriptors first spares the
// walk through every process of the owner. Only the search order comes
// from here: a listed process answers only when it holds the socket now,
// so a process id that was reused meanwhile is no shortcut to anything.
class RecentHolders {
 public:
  std::vector<int> Snapshot() {
    std::lock_guard guard(lock_);
    return pids_;
  }
  void Note(int pid) {
    std::lock_guard guard(lock_);
    std::erase(pids_, pid);
    pids_.insert(pids_.begin(), pid);
    if (pids_.size() > kKept) pids_.pop_back();
  }

 private:
  static constexpr size_t kKept = 8;
  std::mutex lock_;
  std::vector<int> pids_;
};

RecentHolders& Recent() {
  static RecentHolders* recent = new RecentHolders();
  return *recent;
}

// Whether the kernel gives socket diagnostics, asked once: where it does,
// an exact query that finds nothing means that there is no such socket.
bool DiagnosticsAvailable() {
  static const bool available = [] {
    std::vector<SocketEntry> entries;
    return DiagnosticsDump(AF_INET, &entries);
  }();
  return available;
}

// The socket of the text tables whose ends are the given ones.
std::optional<SocketOwner> TableSocket(const uint8_t* address, int port, const sockaddr_in& remote) {
  std::vector<SocketEntry> entries;
  TableDump("/proc/net/tcp", false, &entries);
  TableDump("/proc/net/tcp6", true, &entries);
  for (const SocketEntry& entry : entries) {
    if (entry.local_port == port && memcmp(entry.local, address, 4) == 0 &&
        entry.remote_port == ntohs(remote.sin_port) && memcmp(entry.remote, &remote.sin_addr, 4) == 0)
      return entry.owner;
  }
  return std::nullopt;
}

bool Holds(int pid, const SocketOwner& owner) { return ProcessOwner(pid) == owner.uid && HoldsSocket(pid, owner.inode) == 1; }

}  // namespace

bool Platform_SocketGetPID(const uint8_t* address, int port, int* pid) {
  CHECK_POINTER(address);
  CHECK_POINTER(pid);
  *pid = -1;
  const std::optional<SocketOwner> owner = FindSocket(address, port);
  if (owner) {
    for (const int id : Recent().Snapshot()) {
      if (Holds(id, *owner)) {
        *pid = id;
        break;
      }
    }
    if (*pid == -1) {
      for (const int32_t id : core::platform::ListProcessIds()) {
        if (Holds(id, *owner)) {
          *pid = id;
          break;
        }
      }
    }
  }
  if (*pid != -1) {
    Recent().Note(*pid);
    return true;
  }
  LOG_DEBUG("Unable to find socket PID (%u.%u.%u.%u:%x)", address[0], address[1], address[2], address[3], port);
  return false;
}

bool Platform_SocketFindInode(const uint8_t* address, int port, const uint8_t* server, int server_port,
                              uint64_t* inode) {
  CHECK_POINTER(address);
  CHECK_POINTER(server);
  CHECK_POINTER(inode);
  *inode = 0;
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(server_port));
  memcpy(&remote.sin_addr, server, 4);
  std::optional<SocketOwner> owner = ExactSocket(address, port, remote);
  if (!owner && !DiagnosticsAvailable()) owner = TableSocket(address, port, remote);
  if (!owner) return false;
  *inode = owner->inode;
  return true;
}

int Platform_ProcessHoldsSocket(int pid, uint64_t inode) { return pid > 0 ? HoldsSocket(pid, inode) : -1; }

bool Platform_SocketListClients(const uint8_t* server, int server_port, std::vector<uint64_t>* inodes) {
  CHECK_POINTER(server);
  CHECK_POINTER(inodes);
  inodes->clear();
  const std::vector<SocketEntry> entries = DumpSockets();
  for (const SocketEntry& entry : entries) {
    if (entry.remote_port == server_port && memcmp(entry.remote, server, 4) == 0) inodes->push_back(entry.owner.inode);
  }
  return !entries.empty();
}

bool Platform_ProcessListSockets(int pid, std::vector<uint64_t>* inodes) {
  CHECK_POINTER(inodes);
  inodes->clear();
  if (pid <= 0) return false;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = opendir(directory.c_str());
  if (descriptors == nullptr) return false;
  constexpr std::string_view kSocket = "socket:[";
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    const std::string target = core::platform::ReadLinkText((directory + "/" + entry->d_name).c_str());
    if (target.size() <= kSocket.size() + 1 || target.compare(0, kSocket.size(), kSocket) != 0 || target.back() != ']')
      continue;
    char* end = nullptr;
    const unsigned long long inode = strtoull(target.c_str() + kSocket.size(), &end, 10);
    if (end == target.c_str() + target.size() - 1) inodes->push_back(inode);
  }
  closedir(descriptors);
  return true;
}

bool Platform_ProcessGetChildren(int pid, std::vector<int>* children) {
  CHECK_POINTER(children);
  children->clear();
  if (pid <= 0) return false;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return false;
  bool listed = true;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + entry->d_name + "/children";
    if (access(path.c_str(), R_OK) != 0) {
      // A thread that ended meanwhile has no list; a kernel without the
      // lists has none for any thread.
      if (errno == ENOENT && access((tasks + "/" + entry->d_name).c_str(), F_OK) != 0) continue;
      listed = false;
      break;
    }
    const std::string text = core::platform::ReadTextFile(path.c_str());
    for (const char* cursor = text.c_str(); *cursor != '\0';) {
      char* end = nullptr;
      const long child = strtol(cursor, &end, 10);
      if (end == cursor) break;
      if (child > 0) children->push_back(static_cast<int>(child));
      cursor = end;
    }
  }
  closedir(directory);
  if (listed) return true;
  // Without the kernel's lists every process is asked for its parent.
  children->clear();
  for (const int32_t id : core::platform::ListProcessIds()) {
    if (id != pid && Platform_GetParentProcessId(id) == pid) children->push_back(id);
  }
  return true;
}

namespace core {

bool SocketEnsurePID(const uint8_t* address, int port, int pid) {
  CHECK_POINTER(address);
  if (pid <= 0) return false;
  const std::optional<SocketOwner> owner = FindSocket(address, port);
  if (!owner) return false;
  const int holds = HoldsSocket(pid, owner->inode);
  if (holds >= 0) return holds == 1;
  // Another user's descriptors are closed to us: only a root socket of a
  // root process (the elevated worker) is accepted unseen.
  return owner->uid == 0 && ProcessOwner(pid) == 0u;
}

}  // namespace core
