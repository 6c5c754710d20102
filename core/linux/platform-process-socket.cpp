// Owners of TCP sockets: the kernel's socket diagnostics (or /proc/net/tcp
// where they are missing) give the socket's inode and owner; the owner's
// processes are then searched for a descriptor "socket:[inode]".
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
#include <cstring>
#include <optional>
#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-process.h"
#include "core/runtime/log.h"

namespace {

struct SocketOwner {
  uint64_t inode;
  uid_t uid;
};

// Whether a diagnostics answer of `family` is bound to the IPv4 address
// (for IPv6 as its v4-mapped form) and port.
bool SameLocal(const inet_diag_msg& message, const uint8_t* address, int port) {
  if (ntohs(message.id.idiag_sport) != port) return false;
  const auto* local = reinterpret_cast<const uint8_t*>(message.id.idiag_src);
  if (message.idiag_family == AF_INET) return memcmp(local, address, 4) == 0;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(local, kMapped, 12) == 0 && memcmp(local + 12, address, 4) == 0;
}

// One dump of the TCP sockets of `family`: nullopt when the kernel gives no
// diagnostics, else the match (inode 0 when none).
std::optional<SocketOwner> DiagnosticsLookup(int family, const uint8_t* address, int port) {
  const int channel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (channel == -1) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query = {};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = static_cast<uint8_t>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(channel, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(channel);
    return std::nullopt;
  }
  SocketOwner found = {0, 0};
  alignas(nlmsghdr) char buffer[32768];
  for (bool done = false; !done;) {
    const ssize_t length = recv(channel, buffer, sizeof buffer, 0);
    if (length <= 0) {
      close(channel);
      return std::nullopt;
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
        return std::nullopt;
      }
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (found.inode == 0 && message->idiag_inode != 0 && SameLocal(*message, address, port)) {
        found = {message->idiag_inode, message->idiag_uid};
      }
    }
  }
  close(channel);
  return found;
}

// The same from the text tables: "sl local rem st tx:rx tr:tm retrnsmt uid
// timeout inode".
std::optional<SocketOwner> TableLookup(const char* table, bool six, const uint8_t* address, int port) {
  FILE* file = fopen(table, "re");
  if (file == nullptr) return std::nullopt;
  char line[512];
  std::optional<SocketOwner> found;
  if (fgets(line, sizeof line, file) == nullptr) {
    fclose(file);
    return found;
  }
  while (!found && fgets(line, sizeof line, file) != nullptr) {
    char local[40];
    unsigned local_port = 0;
    unsigned uid = 0;
    unsigned long long inode = 0;
    if (sscanf(line, " %*d: %39[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %u %*d %llu", local, &local_port, &uid, &inode) !=
        4)
      continue;
    if (static_cast<int>(local_port) != port || inode == 0) continue;
    // The words of the address are in host order as hexadecimal.
    uint32_t words[4] = {};
    const size_t count = six ? 4 : 1;
    if (strlen(local) != count * 8) continue;
    for (size_t i = 0; i < count; ++i) {
      char word[9] = {};
      memcpy(word, local + i * 8, 8);
      words[i] = static_cast<uint32_t>(strtoul(word, nullptr, 16));
    }
    uint32_t ipv4;
    memcpy(&ipv4, address, 4);
    const bool match = six ? (words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == ipv4)
                           : words[0] == ipv4;
    if (match) found = SocketOwner{inode, static_cast<uid_t>(uid)};
  }
  fclose(file);
  if (!found) found = SocketOwner{0, 0};
  return found;
}

std::optional<SocketOwner> FindSocket(const uint8_t* address, int port) {
  for (const int family : {AF_INET, AF_INET6}) {
    std::optional<SocketOwner> owner = DiagnosticsLookup(family, address, port);
    if (!owner) {
      owner = family == AF_INET ? TableLookup("/proc/net/tcp", false, address, port)
                                : TableLookup("/proc/net/tcp6", true, address, port);
    }
    if (owner && owner->inode != 0) return owner;
  }
  return std::nullopt;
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

}  // namespace

bool Platform_SocketGetPID(const uint8_t* address, int port, int* pid) {
  CHECK_POINTER(address);
  CHECK_POINTER(pid);
  *pid = -1;
  const std::optional<SocketOwner> owner = FindSocket(address, port);
  if (owner) {
    for (const int32_t id : core::platform::ListProcessIds()) {
      if (ProcessOwner(id) == owner->uid && HoldsSocket(id, owner->inode) == 1) {
        *pid = id;
        break;
      }
    }
  }
  if (*pid != -1) return true;
  LOG_DEBUG("Unable to find socket PID (%u.%u.%u.%u:%x)", address[0], address[1], address[2], address[3], port);
  return false;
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
