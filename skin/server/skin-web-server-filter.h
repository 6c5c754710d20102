// The skin web server's connection filter: only clients on this machine that
// belong to this application's process tree talk to the server; with
// external paths configured, other local clients may reach those paths only.
//
// ValidateConnection: refused (0) unless the base filter accepts the peer
// and the peer is 127.0.0.1. The peer's socket is found by its four ends
// (Platform_SocketFindInode, with the server's end from SetServerEnd) and
// accepted (1) when this process or one of its descendants at most
// `child_steps` generations down holds it. Otherwise, and when the socket
// cannot be found, 2 (external paths only) when external paths are
// configured, else 0.
//
// Who holds a socket is answered for many clients at once: one look lists
// every client then connected to the server and reads the tree's
// descriptors once, and its answers serve each of those clients as it is
// judged (a socket's holders do not change but by handing it over). A
// client is looked for anew only when it connected after the last look. So
// a flood of outside clients (each of them waiting in the accept queue
// before the tree's own connection) costs one look, not one for each, and
// only the tree's own descriptors are read, so a client outside it costs
// the same whatever it holds.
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
#include <unordered_map>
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

  // How many times the tree's descriptors were looked through for the
  // clients connected at the time.
  int GetTreeLookups() const { return tree_lookups_; }

 private:
  // Lists the server's clients, then marks those the tree holds.
  void LookThroughTree();
  // The tree asked for one socket, for a client the last look did not list.
  bool HeldByTree(uint64_t inode) const;

  int child_steps_;
  void* external_paths_;
  uint8_t server_address_[4] = {};
  int server_port_ = 0;
  // The clients of the last look, by socket inode: whether the tree holds it.
  std::unordered_map<uint64_t, bool> owners_;
  int tree_lookups_ = 0;
};

}  // namespace skin
