// The web client for base tests: the notification center, WebGet and the
// web pool, brought up by the first holder and taken down by the last, so
// fixtures and scoped loaders can each hold one without knowing of the
// others. Main thread only.
#pragma once

#include "core/notify/notification.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"

namespace test {

class WebClient {
 public:
  WebClient() {
    if (holders()++ > 0) return;
    NotificationCenter_Init();
    WebGet_Init();
  }
  ~WebClient() {
    if (--holders() > 0) return;
    core::WebPool::Get().Shutdown();
    WebGet_Remove();
  }
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

 private:
  static int& holders() {
    static int count = 0;
    return count;
  }
};

}  // namespace test
