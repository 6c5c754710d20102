// A notification service of the test's own on a private session bus
// (org.freedesktop.Notifications): it records each Notify call and answers
// with ids 101, 102, ...
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace test {

struct NotifyCall {
  guint32 replaces;
  std::string summary;
  std::string body;
  int urgency;
};

class NotificationService {
 public:
  // Owns the service's name on the bus at `address`.
  explicit NotificationService(const std::string& address);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Runs the loop until `count` calls have arrived (at most 10 s).
  bool Wait(size_t count);

  std::vector<NotifyCall> calls;

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer user);

  GDBusConnection* connection_;
  guint registration_ = 0;
};

}  // namespace test
