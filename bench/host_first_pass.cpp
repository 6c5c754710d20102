// tarnex's entry with a marker, started by the host benchmark: the same
// start-up, loop and tear-down as tarnex (host/main.cpp), linked with the
// same libraries. When the benchmark hands it a pipe as descriptor 3, the
// entry of main and the end of the first pass are written there as two
// CLOCK_MONOTONIC nanosecond counts; without one it runs as tarnex does.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "browser/web-browser.h"
#include "core/threads/eventqueue.h"
#include "host/host-entry.h"
#include "host/host-loop.h"
#include "host/host.h"
#include "skin/app/skin-app.h"

namespace {

constexpr int kMarkerDescriptor = 3;

int g_marker = -1;
int64_t g_main_entered = 0;

int64_t Now() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

bool MarkedPass() {
  const bool keep_running = Host_Process();
  if (g_marker >= 0) {
    const int64_t stamps[2] = {g_main_entered, Now()};
    // A short marker fails the run on the benchmark's side.
    const ssize_t written = write(g_marker, stamps, sizeof stamps);
    (void)written;
    close(g_marker);
    g_marker = -1;
  }
  return keep_running;
}

bool Flush() { return EventQueue_Flush(nullptr); }

const HostLoopHooks kMarkedHooks = {MarkedPass,          SkinApp_IsInit,  Flush, WebBrowser_QuitMessagePump,
                                    Host_IsRunning, Host_Shutdown};

}  // namespace

int main(int argc, char** argv) {
  g_main_entered = Now();
  // Taken before the host opens anything: only an inherited pipe counts,
  // and programs the host starts do not inherit it.
  struct stat status = {};
  if (fstat(kMarkerDescriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
    g_marker = kMarkerDescriptor;
    fcntl(g_marker, F_SETFD, FD_CLOEXEC);
  }
  HostLoop_SetHooks(&kMarkedHooks);
  return Host_Main(argc, argv);
}
