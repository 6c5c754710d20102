// IPv4 socket primitives of asynchronous sockets.
#include "core/platform/platform-socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in MakeAddress(const uint8_t address[4], int port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
}

void ReadAddress(const sockaddr_in& from, uint8_t address[4], int* port) {
  std::memcpy(address, &from.sin_addr.s_addr, 4);
  *port = ntohs(from.sin_port);
}

// `address` and `port` are written only on success. A socket of another family fails with
// EAFNOSUPPORT, since its bytes can't be read as a sockaddr_in.
bool QueryAddress(int descriptor, uint8_t address[4], int* port, bool peer) {
  sockaddr_in found{};
  socklen_t length = sizeof found;
  const int result = peer ? ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&found), &length)
                          : ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&found), &length);
  if (result != 0) return false;
  if (found.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  ReadAddress(found, address, port);
  return true;
}

}  // namespace

// Kinds not tested below give a stream socket, and protocols not tested give 0, which lets the
// kernel pick the default for the type.
int Platform_SocketOpen(PlatformSocketKind kind, PlatformSocketProtocol protocol) {
  int type = SOCK_STREAM;
  if (kind == PlatformSocketKind::kDatagram) type = SOCK_DGRAM;
  if (kind == PlatformSocketKind::kRaw) type = SOCK_RAW;
  int number = 0;
  if (protocol == PlatformSocketProtocol::kTcp) number = IPPROTO_TCP;
  if (protocol == PlatformSocketProtocol::kUdp) number = IPPROTO_UDP;
  if (protocol == PlatformSocketProtocol::kIcmp) number = IPPROTO_ICMP;
  // Setting both flags in the call leaves no moment in which another thread's exec could inherit
  // the descriptor.
  return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, number);
}

// With port 0 the kernel picks a free port, which Platform_SocketLocalAddress can then read back.
bool Platform_SocketBind(int descriptor, const uint8_t address[4], int port) {
  const sockaddr_in target = MakeAddress(address, port);
  return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

bool Platform_SocketListen(int descriptor, int backlog) { return ::listen(descriptor, backlog) == 0; }

int Platform_SocketAccept(int descriptor, uint8_t address[4], int* port) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int accepted;
  // An accepted socket does not inherit the listener's non-blocking mode on Linux, so the flags
  // are given again. Only an interrupted call is repeated; an empty queue on a non-blocking
  // listener returns -1 with EAGAIN.
  do accepted = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (accepted < 0 && errno == EINTR);
  if (accepted >= 0) ReadAddress(peer, address, port);
  return accepted;
}

// On a stream, 0 means the peer has ended its side; nothing waiting is -1 with EAGAIN.
ssize_t Platform_SocketReceive(int descriptor, void* buffer, size_t size) {
  return ::recv(descriptor, buffer, size, 0);
}

ssize_t Platform_SocketSend(int descriptor, const void* buffer, size_t size) {
  // A peer that reset the connection gets EPIPE, never a SIGPIPE.
  return ::send(descriptor, buffer, size, MSG_NOSIGNAL);
}

bool Platform_SocketShutdown(int descriptor, int how) { return ::shutdown(descriptor, how) == 0; }

bool Platform_SocketSetLinger(int descriptor, bool on, int seconds) {
  // The time is kept to 16 bits, so 65537 becomes 1. On with 0 seconds makes close reset a TCP
  // connection instead of ending it normally.
  const linger value{on ? 1 : 0, seconds & 0xffff};
  return ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool Platform_SocketSetNoDelay(int descriptor, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool Platform_SocketLocalAddress(int descriptor, uint8_t address[4], int* port) {
  return QueryAddress(descriptor, address, port, false);
}

bool Platform_SocketPeerAddress(int descriptor, uint8_t address[4], int* port) {
  return QueryAddress(descriptor, address, port, true);
}

// Not repeated on EINTR: Linux has already released the number by then, and a second close could
// hit a new descriptor.
bool Platform_SocketClose(int descriptor) { return ::close(descriptor) == 0; }
