// The core as a program brings it up for the web client's benchmarks, with
// the benchmark thread as the main thread; the response caches and the
// request pool are shut down at the end.
#pragma once

#include <string>

#include "core/aio/asyncfile.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/web/webcache.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/main_thread.h"

namespace bench {

struct WebCore {
  // `ca_file`: the certificates TLS servers are checked against (empty: the system's).
  explicit WebCore(const std::string& ca_file = "") {
    Debug_Init("bench.log", "8.0.43", 0);
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
    if (!ca_file.empty()) WebGet_SetCAFile(ca_file.c_str());
  }
  ~WebCore() {
    core::WebPool::Get().Shutdown();
    core::WebCacheStore::Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
    Debug_Remove();
  }
  test::MainThread main;
};

}  // namespace bench
