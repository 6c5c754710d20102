// The core as a program brings it up for the web client's benchmarks, with
// the benchmark thread as the main thread; the response caches and the
// request pool are shut down at the end.
#pragma once

#include <string>

#include "core/aio/asyncfile.h"
#include "core/desktop/certificate-trust.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/web/webcache.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/main_thread.h"

namespace bench {

struct WebCore {
  // `trust_directory`: a hashed certificate directory the system's trust
  // store stands on instead of the default one (empty: the default).
  explicit WebCore(const std::string& trust_directory = "") {
    if (!trust_directory.empty()) Platform_SetTrustStoreDirectory(trust_directory.c_str());
    Debug_Init("bench.log", "8.0.43", 0);
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
  }
  ~WebCore() {
    core::WebPool::Get().Shutdown();
    core::WebCacheStore::Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
    Debug_Remove();
    Platform_SetTrustStoreDirectory(nullptr);
  }
  test::MainThread main;
};

}  // namespace bench
