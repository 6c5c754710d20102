// Notifications reach a notification service on a private session bus: a
// service of the test's own that records each call and answers with ids.
#include "core/ui/native-notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "core/desktop/bus.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/notification_service.h"

namespace {

using test::NotificationService;

TEST(NativeNotifyPeerTest, EachIdReplacesItsOwnNoticeWithTheUrgencyOfItsType) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  NotificationService service(bus.address());
  const struct {
    int id;
    int type;
    const char* title;
    guint32 replaces;
    int urgency;
  } cases[] = {
      {1, 0, "First", 0, 0},     // service id 101
      {2, 2, "Other", 0, 2},     // 102
      {1, 1, "Again", 101, 1},   // replaces the first; now 103
      {1, 7, "Third", 103, 0},   // an unknown type is information
  };
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(NativeNotify_Update(nullptr, c.id, nullptr, c.type, c.title, "caf&#233;!"));
    ASSERT_TRUE(service.Wait(++count));
    const test::NotifyCall& call = service.calls.back();
    EXPECT_EQ(call.summary, c.title);
    EXPECT_EQ(call.body, "caf\xc3\xa9!");
    EXPECT_EQ(call.replaces, c.replaces);
    EXPECT_EQ(call.urgency, c.urgency);
  }
}

TEST(NativeNotifyPeerTest, WithoutASessionBusNothingIsRaised) {
  test::PrivateBus bus;  // restores the system's choice when it ends
  Desktop_SetBusAddress(true, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(NativeNotify_Update(nullptr, 1, nullptr, 0, "t", "b"));
}

}  // namespace
