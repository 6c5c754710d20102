// Sockets and machine identity: a connected local socket pair, the host name,
// and the first active IPv4 adapter's address and hardware address, also as
// the brace-macro keys machineName, intranetIP and macAddress.
#pragma once

#include <ostream>
#include <string>

#include "core/web/net-adapter.h"
#include "core/runtime/scoped.h"

namespace core {

class Socket {
 public:
  // Creates a connected pair of Unix stream sockets, both non-blocking. On
  // success `a` and `b` each own one end (what they held is closed); on
  // failure both are left as they were and the result is false.
  static bool CreateSocketPair(ScopedSocket* a, ScopedSocket* b);
};

}  // namespace core

// The host name; empty when it cannot be read.
std::string Socket_GetLocalMachineName();
// The hardware address of the first qualifying adapter as "AA:BB:CC:DD:EE:FF";
// "00:00:00:00:00:00" when none qualifies.
std::string Socket_GetMACAddress();

// Whether the record names an active IPv4 adapter: a non-zero address that
// is not 127.x, a non-zero broadcast (or peer) address, and up.
bool Socket_IsQualifyingAdapter(const net_adapter_s* adapter);
// Copies the first qualifying record of `enumerate` to `*adapter`; false,
// with `*adapter` zeroed, when none qualifies.
bool Socket_FindAdapter(net_adapter_enumerator enumerate, net_adapter_s* adapter);

// The brace-macro keys "machineName", "intranetIP" (dotted; 0.0.0.0 when no
// adapter qualifies) and "macAddress", compared without regard to case; the
// argument is ignored. The adapter values are read afresh at every call.
// False for any other key.
bool Socket_ExpandKey(const char* key, const char* argument, std::ostream& out);

// Logs the intranet IP and the machine name; true.
bool Socket_Init();
// Nothing to undo; true.
bool Socket_Remove();
