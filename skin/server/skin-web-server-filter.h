// The skin web server's connection filter: only clients on this machine that
// belong to this application's process tree talk to the server; with
// external paths configured, other local clients may reach those paths only.
//
// ValidateConnection: refused (0) unless the base filter accepts the peer
// and the peer is 127.0.0.1. The peer's socket is found by its four ends
// (Platform_SocketFindInode, with the server's end from SetServerEnd) and
// accepted (1) when this process or one of its descendants at most
// `child_steps` generations down holds it. Only the tree's own descriptors
// are looked through, so a client outside it costs the same whatever it
// holds. Otherwise, and when the socket cannot be found, 2 (external paths
// only) when external paths are configured, else 0.
//
// ValidatePath: result 1 passes every path; otherwise the path must match one
// of the external path patterns (strings, macro-expanded; '*' wildcards,
// case-sensitive; a pattern without a leading "/" matches the path without
// its own; a pattern ending in "/*" also admits the bare directory). A
// non-string item refuses, and so does the script interface ("/instances"
// and below) whatever the patterns. The path is the server's normalised one.
//
// The server calls it on its owner thread (the main thread).
#pragma once

#include <cstdint>
#include <vector>

#include "core/web/webserver-filter.h"

namespace skin {

class SkinWebServerFilter : public core::WebServerFilter {
 public:
  static constexpr ValidateResult kExternalOnly = 2;

  // `external_paths` (a Dictionary container, borrowed; may be null) must
  // outlive the filter.
  SkinWebServerFilter(bool threaded, int child_steps, void* external_paths);

  // The server's listening address (4 bytes) and port, the other end of
  // every client socket; until it is set no client is of the tree.
  void SetServerEnd(const uint8_t address[4], int port);

  ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time) override;
  bool ValidatePath(const char* path, ValidateResult result) override;

  // This process and its descendants at most `steps` generations down,
  // this process first, parents before their children.
  static std::vector<int> TreeProcesses(int steps);

 private:
  int child_steps_;
  void* external_paths_;
  uint8_t server_address_[4] = {};
  int server_port_ = 0;
};

}  // namespace skin
