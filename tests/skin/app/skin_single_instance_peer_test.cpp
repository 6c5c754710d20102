// A later instance's command line filling the whole hand-off buffer (4095
// bytes of JSON text) reaches the first instance intact: python3's json
// reads what was sent and what arrived as the same object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/data/dictionary.h"
#include "core/desktop/apptrack.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "skin/app/skin-app.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/peer_command.h"

namespace {

std::string g_received;

bool OnNewCommandLine(void*, const char*, const char*, const char*, void* arguments) {
  core::JSON writer(arguments, true);
  // The estimate plus one byte gives SaveBuffer its room; the string is then cut to the length it
  // answers, so no trailing zero bytes reach the file that python3 parses.
  g_received.assign(writer.SaveBufferEstimate() + 1, '\0');
  g_received.resize(writer.SaveBuffer(g_received.data(), g_received.size()));
  return true;
}

class SkinSingleInstancePeerTest : public test::SkinTest {
 protected:
  ~SkinSingleInstancePeerTest() override {
    // Placed in the destructor so that it also happens after a failed ASSERT, which leaves the
    // test body early.
    NotificationCenter_RemoveObserver("SkinApp", "NewCommandLine", this, OnNewCommandLine);
    SkinApp_Remove();
    Dictionary_Release(&config_);
  }

 public:
  // Public because the test's callback reaches it through a pointer to this class, and a derived
  // test class may not use a protected member that way.
  void* config_ = Dictionary_Create();
};

TEST_F(SkinSingleInstancePeerTest, AFullHandOffBufferArrivesWhole) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  // The process id keeps this channel apart from those of test runs going on at the same time.
  const std::string name = "tarnex-skin-peer-" + std::to_string(getpid());
  Write("app.json", "{\"name\": \"" + name + "\"}");
  SkinApp_SetConfigLoadedCallback(this, [](void* user, void* document) {
    return Dictionary_Merge(static_cast<SkinSingleInstancePeerTest*>(user)->config_, document,
                            kDictionaryMergeOverwrite);
  });
  ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
  ASSERT_TRUE(SkinApp_CheckForSingleInstance(nullptr));
  NotificationCenter_AddObserver("SkinApp", "NewCommandLine", this, OnNewCommandLine);

  // Arguments with quotes, backslashes, blanks and UTF-8 until the text
  // holds exactly 4095 bytes.
  std::string sent = "{\"args\":[";
  // Stops at 4055 bytes or more. An argument adds 31 to 34 bytes, depending on its comma and
  // digits, so the loop ends after 123 arguments with 4080 bytes.
  for (int i = 0; sent.size() < 4095 - 40; ++i) {
    sent += (i == 0 ? "" : ",");
    sent += "\"--open=\\\"tarnex://x/" + std::to_string(i) + " \\\\ \xc3\xa9\\\"\"";
  }
  // The 11 are the fixed characters, 8 before the padding and 3 after it: 4095 - 4080 - 11 leaves
  // 4 times 'p'.
  sent += ",\"--pad=" + std::string(4095 - sent.size() - 11, 'p') + "\"]}";
  ASSERT_EQ(sent.size(), 4095u);

  auto later = core::AppTrack::Create(name + "-EXCLUSIVE");
  // The first instance holds the channel, so acquiring it must fail at once, while writing to it
  // still works.
  ASSERT_FALSE(later->AcquireWithTimeout(0));
  ASSERT_TRUE(later->WriteData(sent));
  SkinApp_Process();
  while (NotificationCenter_Process()) {
  }
  ASSERT_FALSE(g_received.empty());

  ASSERT_TRUE(test::WriteFile(skin_ / "sent.json", sent));
  ASSERT_TRUE(test::WriteFile(skin_ / "received.json", g_received));
  const auto answer = test::RunCommand(
      "python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); "
      "print(len(a[\"args\"]), a == b)' " +
      skin_.path() + "sent.json " + skin_.path() + "received.json");
  ASSERT_TRUE(answer.has_value());
  // stoi reads the leading number and stops at the blank; the remainder must be python's verdict.
  // Here the count is 124, the 123 arguments and the padding.
  const int count = std::stoi(*answer);
  EXPECT_GT(count, 50);
  EXPECT_EQ(answer->substr(answer->find(' ')), " True\n") << *answer;
}

}  // namespace
