// Raw TCP sockets on 127.0.0.1, for tests that send what no HTTP client
// would (broken heads, pipelined requests, slow pieces) or hold ports.
#pragma once

#include <string>
#include <vector>

namespace test {

// A socket connected to 127.0.0.1:`port`, or -1 when the connection is
// refused. The caller closes it.
int ConnectLoopback(int port);

// A socket listening on 127.0.0.1 at a port the system picks (stored in
// `port`), or -1. The caller closes it.
int ListenLoopback(int* port);

// Connects, sends `pieces` one after the other, then reads until the server
// closes or `seconds` pass without a byte; "!" when the connection is
// refused. Blocking: run it beside the thread that serves.
std::string LoopbackExchange(int port, const std::vector<std::string>& pieces, int seconds);

}  // namespace test
