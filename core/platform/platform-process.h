// Process handles (running, exit code, ending), process ids, enumeration and
// search, and the owners of loopback TCP sockets. Read from /proc and the
// kernel's socket diagnostics.
//
// Functions may be called from any thread; a handle or a cursor is used by
// one thread at a time. Null required arguments and tag mismatches are fatal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/platform-file.h"
#include "core/platform/platform-launch.h"

constexpr uint32_t kPlatformProcessTag = 0x574a8ebc;
constexpr uint32_t kPlatformProcessFindTag = 0x9424d5cd;

// Opaque enumeration cursor: the process ids of one moment.
struct PlatformProcessFind;

// The program's id: the elevated task's id when the handle holds one.
int Platform_ProcessGetId(PlatformProcess* process);
// Whether the process exists and is neither a zombie nor dead.
bool Platform_ProcessIsRunning(PlatformProcess* process);
// True with the exit status (0-255), or the negative signal number for a
// process ended by a signal; false while it runs, when it is stopped, or when
// it is not a child of this process. The first successful wait is kept, so
// asking again answers the same. Fatal for a null output.
bool Platform_ProcessGetExitCode(PlatformProcess* process, int* code);
// Frees the handle and clears `*process`; the program keeps running. A child
// that has not been waited for is reaped later, never left a zombie. True.
bool Platform_ProcessDelete(PlatformProcess** process);
// A handle for a running process of any parent; false (output null) when
// there is no such process. Its exit code is never known.
bool Platform_ProcessGetById(int pid, PlatformProcess** process);
// SIGTERM / SIGKILL; false for ids of 0 or less (which would name groups or
// every process) and when the signal cannot be sent. The exit code is ignored.
bool Platform_ProcessTerminateById(int pid);
bool Platform_ProcessForceTerminateById(int pid, int exit_code);
// SIGTERM / SIGKILL to the process the handle holds: a handle by id signals
// through its process descriptor (pidfd), so an id taken by another process
// since is never hit; a child of this process by its id until reaped. False
// when the process has ended or the signal cannot be sent.
bool Platform_ProcessTerminate(PlatformProcess* process);
bool Platform_ProcessForceTerminate(PlatformProcess* process, int exit_code);
// The executable's path; empty when unknown or unreadable.
std::string Platform_ProcessGetPathById(int pid);

int Platform_GetCurrentProcessId();
// The parent's id; 1 for a child of init, 0 when the process is unknown.
int Platform_GetParentProcessId(int pid);
// The process held responsible for `pid`: on this platform the id itself.
int Platform_GetResponsibleProcessId(int pid);

// Enumeration of the processes that can be described (id, parent, name of
// at most 32 characters, executable path); those whose path cannot be read
// are skipped. In /proc order.
bool Platform_ProcessFindFirst(PlatformFind* find, PlatformProcessFind** cursor);
bool Platform_ProcessFindNext(PlatformProcessFind* cursor, PlatformFind* find);
bool Platform_ProcessFindClose(PlatformProcessFind** cursor);
// The first process whose executable path matches the case-insensitive
// wildcard pattern or whose file name equals it without regard to case;
// `*pid` is -1 when none does.
bool Platform_FindProcess(const char* pattern, int* pid);

// The process holding a TCP socket bound locally to the IPv4 address (4
// bytes, network order) and port (host order), also as a v4-mapped IPv6
// socket. Only the processes of the socket's owner are searched.
bool Platform_SocketGetPID(const uint8_t* address, int port, int* pid);

// The inode of the TCP socket bound locally to `address`:port (a client's
// end) and connected to `server`:server_port, asked of the kernel by the
// four ends (read from the text table where it gives no diagnostics): what
// it costs never grows with any process's descriptors. False when there is
// no such socket.
bool Platform_SocketFindInode(const uint8_t* address, int port, const uint8_t* server, int server_port,
                              uint64_t* inode);
// Whether the process holds the socket `inode` among its descriptors: 1
// yes, 0 no, -1 its descriptors cannot be read. Costs what that process
// holds.
int Platform_ProcessHoldsSocket(int pid, uint64_t inode);
// The inodes of every TCP socket on this machine connected to `server`
// (4 bytes) :server_port (the clients of one of our servers, also as
// v4-mapped IPv6 sockets), from one dump of the kernel's sockets (the text
// tables where it gives no diagnostics). False when no socket at all could
// be listed.
bool Platform_SocketListClients(const uint8_t* server, int server_port, std::vector<uint64_t>* inodes);
// The inodes of the sockets the process holds among its descriptors; false
// when its descriptors cannot be read. Costs what that process holds.
bool Platform_ProcessListSockets(int pid, std::vector<uint64_t>* inodes);
// The process's children (every thread's); false when they cannot be listed.
bool Platform_ProcessGetChildren(int pid, std::vector<int>* children);

// How many children of freed handles are still waiting to be reaped.
int Platform_ProcessPendingReaps();

namespace core {
// Whether `pid` holds the TCP socket bound locally to that address and port.
// When the process's descriptors cannot be read (a root process seen by a
// user), true only when both the socket and the process belong to root.
bool SocketEnsurePID(const uint8_t* address, int port, int pid);
}  // namespace core
