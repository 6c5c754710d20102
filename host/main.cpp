// Entry of tarnex: brings the core up and down. The host's roles come later.
#include "core/runtime/cmdline.h"
#include "core/core.h"
#include "core/runtime/debug.h"
#include "core/web/socket.h"

int main(int argc, char** argv) {
  CommandLine_Init(argc, argv);
  Debug_Init("host.developer.log", "8.0.43", Debug_BuildInitFlags(nullptr));
  Socket_Init();
  Socket_Remove();
  const int exit_code = Debug_Remove();
  CommandLine_Remove();
  return exit_code;
}
