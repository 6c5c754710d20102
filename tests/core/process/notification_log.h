// Records the notifications of one type for the process and pipe tests, on
// a test main thread with its own notification center.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/support/main_thread.h"

namespace test {

struct Notice {
  std::string event;
  std::string sender;
  void* payload;  // a copy, or null
};

class NotificationLog {
 public:
  // The center matches whole names, so each event is observed by name.
  NotificationLog(const char* type, std::initializer_list<const char*> events) {
    NotificationCenter_Init();
    for (const char* event : events) NotificationCenter_AddObserver(type, event, this, Record);
  }
  ~NotificationLog() {
    for (Notice& notice : notices_) {
      if (notice.payload != nullptr) Dictionary_Release(&notice.payload);
    }
    NotificationCenter_Remove();
  }
  NotificationLog(const NotificationLog&) = delete;
  NotificationLog& operator=(const NotificationLog&) = delete;

  const std::vector<Notice>& notices() const { return notices_; }
  // The events in order, joined by blanks.
  std::string Events() const {
    std::string text;
    for (const Notice& notice : notices_) text += (text.empty() ? "" : " ") + notice.event;
    return text;
  }

 private:
  static bool Record(void* user, const char*, const char* notification, const char* sender, void* dictionary) {
    void* copy = nullptr;
    if (dictionary != nullptr) {
      copy = Dictionary_Create();
      Dictionary_Merge(copy, dictionary, 1);
    }
    static_cast<NotificationLog*>(user)->notices_.push_back({notification, sender, copy});
    return true;
  }

  MainThread main_;
  std::vector<Notice> notices_;
};

}  // namespace test
