// IPv4 socket primitives of asynchronous sockets. Descriptors are made
// non-blocking and close-on-exec; sends never raise SIGPIPE. Each answers as
// its system call does: -1 (or false) on failure with the reason in errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum class PlatformSocketKind { kStream, kDatagram, kRaw };
enum class PlatformSocketProtocol { kDefault, kTcp, kUdp, kIcmp };

int Platform_SocketOpen(PlatformSocketKind kind, PlatformSocketProtocol protocol);
// `address` is 4 bytes in network order, `port` in host order.
bool Platform_SocketBind(int descriptor, const uint8_t address[4], int port);
bool Platform_SocketListen(int descriptor, int backlog);
// The new connection's descriptor and its peer, or -1.
int Platform_SocketAccept(int descriptor, uint8_t address[4], int* port);
// One receive or send; interrupted calls are not retried (EINTR comes back).
ssize_t Platform_SocketReceive(int descriptor, void* buffer, size_t size);
ssize_t Platform_SocketSend(int descriptor, const void* buffer, size_t size);
// Sends up to `size` bytes of the open file `file` from `*offset` without
// reading them into the process, and advances `*offset` by the count sent.
// The file's own position is left alone. The calling thread keeps SIGPIPE
// blocked from its first call on; a SIGPIPE the call raises is taken before
// it returns.
ssize_t Platform_SocketSendFile(int descriptor, int file, int64_t* offset, size_t size);
bool Platform_SocketShutdown(int descriptor, int how);
bool Platform_SocketSetLinger(int descriptor, bool on, int seconds);
bool Platform_SocketSetNoDelay(int descriptor, bool on);
bool Platform_SocketLocalAddress(int descriptor, uint8_t address[4], int* port);
bool Platform_SocketPeerAddress(int descriptor, uint8_t address[4], int* port);
bool Platform_SocketClose(int descriptor);
