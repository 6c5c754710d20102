// The skin web server's connection filter: only clients on this machine that
// belong to this application's process tree talk to the server; with
// external paths configured, other local clients may reach those paths only.
//
// ValidateConnection: refused (0) unless the base filter accepts the port and
// the peer is 127.0.0.1. The peer's process (Platform_SocketGetPID) is
// accepted (1) when it is this process or its responsible process, or when
// at most `child_steps` steps up its parent chain reach either. Otherwise,
// and when the peer's process cannot be found, 2 (external paths only) when
// external paths are configured, else 0.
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

#include "core/web/webserver-filter.h"

namespace skin {

class SkinWebServerFilter : public core::WebServerFilter {
 public:
  static constexpr ValidateResult kExternalOnly = 2;

  // `external_paths` (a Dictionary container, borrowed; may be null) must
  // outlive the filter.
  SkinWebServerFilter(bool threaded, int child_steps, void* external_paths);

  ValidateResult ValidateConnection(const unsigned char (&ip)[4], int port, double time) override;
  bool ValidatePath(const char* path, ValidateResult result) override;

  // Whether `pid` is this process, its responsible process, or reaches one
  // of them within `steps` parent steps.
  static bool IsInProcessTree(int pid, int steps);

 private:
  int child_steps_;
  void* external_paths_;
};

}  // namespace skin
