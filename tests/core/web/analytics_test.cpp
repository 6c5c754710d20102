// The analytics collector without a network: filters, the queue bound,
// configuration edges, event shaping, Dump, its kept JSON and the crash keys.
#include "core/web/analytics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/platform/platform-info.h"

namespace {

// Feeds events and configurations to the process-wide collector and reads its queue back as JSON
// text, with no endpoint set, so nothing is sent. Queued and QueuedNames look at the events one by
// one, while DumpedList gives the whole queue as a single text. That text is the measure for
// KeptCopy, which keeps its own copy up to date through the edits DumpJson reports. All tests
// share one collector, so the fixture starts it before each test and shuts it down afterwards.
void* Config(const char* json) {
  void* config = Dictionary_Create();
  core::JSON reader(config, true);
  EXPECT_TRUE(reader.Load(std::string_view(json))) << json;
  return config;
}

// The JSON text of every queued event, in order.
std::vector<std::string> Queued() {
  // Dump fills a list, so one is made inside a dictionary. The root and item handles are part of
  // that tree and are not released on their own; releasing the outer dictionary ends them all.
  void* list = Dictionary_Create();
  void* root = nullptr;
  Dictionary_AddList(list, nullptr, &root);
  core::Analytics::Get().Dump(root);
  std::vector<std::string> events;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(root, &item); more; more = Dictionary_ItemGetNext(root, item, &item)) {
    void* child = nullptr;
    Dictionary_ItemGetDictionaryHandle(root, item, &child);
    core::JSON writer(child, true);
    // The estimate sets just the room for the text; SaveBuffer returns the real length, to which
    // the string is then cut.
    std::string text(writer.SaveBufferEstimate() + 1, '\0');
    text.resize(writer.SaveBuffer(text.data(), text.size()));
    events.push_back(text);
  }
  Dictionary_Release(&list);
  return events;
}

std::vector<std::string> QueuedNames() {
  std::vector<std::string> names;
  for (const std::string& event : Queued()) {
    // The searched text is 9 characters long, so the name starts at + 9 and runs to the next
    // quote. This relies on the compact form without spaces; an event without the key gives "?".
    const size_t at = event.find("\"event\":\"");
    names.push_back(at == std::string::npos ? "?" : event.substr(at + 9, event.find('"', at + 9) - at - 9));
  }
  return names;
}

class AnalyticsTest : public ::testing::Test {
 protected:
  AnalyticsTest() { analytics_.Startup(); }
  ~AnalyticsTest() override { analytics_.Shutdown(); }
  void Load(const char* json) {
    void* config = Config(json);
    analytics_.LoadConfigFromDictionary(config);
    Dictionary_Release(&config);
  }
  core::Analytics& analytics_ = core::Analytics::Get();
};

TEST_F(AnalyticsTest, FilterPatterns) {
  struct Case {
    const char* config;
    const char* name;
    bool passes;
  };
  // An include pattern wins over an exclude pattern, but alone it shuts nothing out: with just
  // "Task" included, "Other" still passes. Patterns ignore case and may end in a star. The
  // crashDump and sendWebGetXCache switches each block the event of their name when false.
  const Case cases[] = {
      {R"({})", "Anything", true},
      {R"({"analytics": {"excludeEvents": ["*"], "includeEvents": ["CrashDump"]}})", "CrashDump", true},
      {R"({"analytics": {"excludeEvents": ["*"], "includeEvents": ["CrashDump"]}})", "crashdump", true},
      {R"({"analytics": {"excludeEvents": ["*"], "includeEvents": ["CrashDump"]}})", "WebGetError", false},
      {R"({"analytics": {"excludeEvents": ["Web*"]}})", "webgetxcache", false},
      {R"({"analytics": {"excludeEvents": ["Web*"]}})", "Task", true},
      {R"({"analytics": {"includeEvents": ["Task"]}})", "Other", true},
      {R"({"analytics": {"crashDump": false}})", "CrashDump", false},
      {R"({"analytics": {"sendWebGetXCache": false}})", "WebGetXCache", false},
      {R"({"analytics": {"sendWebGetXCache": true}})", "WebGetXCache", true},
  };
  for (const Case& c : cases) {
    Load(c.config);
    EXPECT_EQ(analytics_.EventFilter(c.name), c.passes) << c.config << " " << c.name;
    // SendEvent has to agree with EventFilter and report a filtered event by returning false.
    EXPECT_EQ(analytics_.SendEvent(c.name, nullptr), c.passes) << c.config << " " << c.name;
  }
  // A later configuration without lists drops the earlier ones.
  Load(R"({"analytics": {"excludeEvents": ["*"]}})");
  Load(R"({})");
  EXPECT_TRUE(analytics_.EventFilter("Any"));
}

TEST_F(AnalyticsTest, TheQueueBoundDropsTheOldestOfTheSameNameElseTheOldest) {
  // With room for two, the second B pushes out the first B and leaves A, although A is older. C
  // finds no event of its own name, so the oldest, A, goes.
  Load(R"({"analytics": {"maxEvents": 2}})");
  analytics_.SendEvent("A", nullptr);
  analytics_.SendEvent("B", nullptr);
  analytics_.SendEvent("B", nullptr);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"A", "B"}));
  analytics_.SendEvent("C", nullptr);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"B", "C"}));
  // Values below 2 become 1.
  Load(R"({"analytics": {"maxEvents": 0}})");
  analytics_.Clear();
  analytics_.SendEvent("C", nullptr);
  analytics_.SendEvent("D", nullptr);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"D"}));
}

TEST_F(AnalyticsTest, DisablingEmptiesTheQueueAndRefusesEvents) {
  analytics_.SendEvent("A", nullptr);
  // Read before the queue is emptied, to show that disabling counts as a change to the queue even
  // though no event was added.
  const int64_t changes = analytics_.GetQueueChangeCount();
  Load(R"({"analytics": {"enabled": false}})");
  EXPECT_EQ(analytics_.GetQueueSize(), 0u);
  EXPECT_GT(analytics_.GetQueueChangeCount(), changes);
  EXPECT_FALSE(analytics_.SendEvent("A", nullptr));
  analytics_.SetEnabled(true);
  EXPECT_TRUE(analytics_.SendEvent("A", nullptr));
  analytics_.SetEnabled(false);
  EXPECT_EQ(analytics_.GetQueueSize(), 0u);
  // Without key and endpoint nothing is due.
  analytics_.SetEnabled(true);
  analytics_.SendEvent("A", nullptr);
  EXPECT_FALSE(analytics_.Process());
  // Even a forced Flush fails without trying: the attempt counter stays at 0, so missing settings
  // do not count as a failed send.
  EXPECT_FALSE(analytics_.Flush(true));
  EXPECT_EQ(analytics_.GetSendAttempts(), 0);
}

TEST_F(AnalyticsTest, EventsAreStampedAndTheirArgumentsAnalyticsMoveUp) {
  void* properties = Config(R"({"task": "t", "arguments": {"x": 1, "analytics": {"channel": "beta"}}})");
  ASSERT_TRUE(analytics_.SendEvent("Task", properties));
  Dictionary_Release(&properties);
  // Extended after the event was queued, yet Dump shows it: global properties are laid on when the
  // queue is written out. So channel turns from "beta" to "stable" in its place and app is added
  // behind it.
  void* global = Config(R"({"app": "viewer", "channel": "stable"})");
  analytics_.Extend(global);
  Dictionary_Release(&global);
  const std::vector<std::string> events = Queued();
  ASSERT_EQ(events.size(), 1u);
  const std::string& event = events[0];
  EXPECT_NE(event.find(R"("event":"Task")"), std::string::npos) << event;
  EXPECT_NE(event.find(R"("machine":")" + analytics_.GetMachineId() + "\""), std::string::npos) << event;
  EXPECT_NE(event.find(R"("session":")" + analytics_.GetSessionId() + "\""), std::string::npos) << event;
  EXPECT_NE(event.find(R"("arguments":{"x":1})"), std::string::npos) << event;
  // Dump lays the global properties over the event's own.
  EXPECT_NE(event.find(R"("analytics":{"channel":"stable","app":"viewer"})"), std::string::npos) << event;
  EXPECT_EQ(analytics_.GetMachineId().size(), 40u);
  EXPECT_EQ(analytics_.GetSessionId().size(), 32u);
}

// An event handed over is queued as the same event SendEvent makes of a
// copy, whether the tree is taken itself (only the caller held it) or copied.
TEST_F(AnalyticsTest, AnEventHandedOverIsQueuedAsACopiedOneIs) {
  // Builds a new tree on each call, because handing an event over uses it up. The caller owns the
  // returned reference; the nested handles belong to the tree.
  auto build = [] {
    void* event = Dictionary_Create();
    Dictionary_SetStringByKey(event, "taskName", "t");
    void* arguments = Dictionary_AddDictionary(event, "arguments");
    Dictionary_SetIntByKey(arguments, "x", 1);
    Dictionary_SetStringByKey(Dictionary_AddDictionary(arguments, "analytics"), "channel", "beta");
    return event;
  };
  void* properties = build();
  ASSERT_TRUE(analytics_.SendEvent("Task", properties));
  Dictionary_Release(&properties);
  const std::vector<std::string> copied = Queued();
  ASSERT_EQ(copied.size(), 1u);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "held elsewhere too" : "held by the caller alone");
    analytics_.Clear();
    void* event = build();
    // A second reference means the tree is not the collector's to change, so the event has to be
    // copied before it is stamped.
    void* other = shared ? Dictionary_AddRef(event) : nullptr;
    ASSERT_TRUE(analytics_.SendEventTaking("Task", &event));
    EXPECT_EQ(event, nullptr);
    // Compares the full texts, so a difference in key order between the two ways would fail as
    // well.
    EXPECT_EQ(Queued(), copied);
    if (other != nullptr) {
      // The other holder's tree is left as it was.
      void* arguments = nullptr;
      ASSERT_TRUE(Dictionary_GetDictionaryByKey(other, "arguments", &arguments));
      EXPECT_TRUE(Dictionary_ContainsKey(arguments, "analytics"));
      EXPECT_FALSE(Dictionary_ContainsKey(other, "event"));
      // Release returns the references left; 0 shows that the collector kept none on the shared
      // tree.
      EXPECT_EQ(Dictionary_Release(&other), 0);
    }
  }
  // A refused event is dropped all the same.
  Load(R"({"analytics": {"excludeEvents": ["Task"]}})");
  // The handle comes back null whether the event was accepted or not, so a caller must not release
  // it after a refusal.
  void* refused = build();
  EXPECT_FALSE(analytics_.SendEventTaking("Task", &refused));
  EXPECT_EQ(refused, nullptr);
  Load(R"({"analytics": {}})");  // the filter lists go
}

TEST_F(AnalyticsTest, SendEventMultipleTakesDictionariesWithAnEventName) {
  // The entry without an event name and the plain string are passed over without ending the loop,
  // so B after them still arrives.
  void* list = Config(R"([{"event": "A", "v": 1}, {"v": 2}, "text", {"event": "B"}])");
  analytics_.SendEventMultiple(Dictionary_SkipRootContainer(list));
  Dictionary_Release(&list);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(AnalyticsTest, CrashEventKeys) {
  void* global = Config(R"({"app": "viewer"})");
  analytics_.Extend(global);
  Dictionary_Release(&global);
  void* event = Dictionary_Create();
  // Fills the caller's dictionary, which stays the caller's to release. The global properties land
  // under "analytics", so the last path below reaches into a nested dictionary.
  analytics_.FillCrashEvent("Native", "1.2.3", event);
  const char* text = nullptr;
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, std::string>>{{"event", "CrashDump"},
                                                        {"format", "Native"},
                                                        {"appVersion", "1.2.3"},
                                                        {"session", analytics_.GetSessionId()},
                                                        {"os", Platform_GetName()},
                                                        {"osVersion", Platform_GetVersion()},
                                                        {"analytics.app", "viewer"}}) {
    ASSERT_TRUE(Dictionary_GetStringPtrByPath(event, key, &text)) << key;
    EXPECT_EQ(std::string(text), value) << key;
  }
  Dictionary_Release(&event);
}

// Dump's list as one compact JSON text.
std::string DumpedList() {
  // Writes the outer dictionary in one go, which gives the bracketed list that KeptCopy::Update
  // also returns, so the two can be compared as they are.
  void* list = Dictionary_Create();
  void* root = nullptr;
  Dictionary_AddList(list, nullptr, &root);
  core::Analytics::Get().Dump(root);
  core::JSON writer(list, true);
  std::string text(writer.SaveBufferEstimate() + 1, '\0');
  text.resize(writer.SaveBuffer(text.data(), text.size()));
  Dictionary_Release(&list);
  return text;
}

// A caller's copy of the queue's JSON text, kept up to date through
// DumpJson, and how the last call brought it up.
struct KeptCopy {
  // Tells DumpJson which state of the queue this copy has reached; each call needs the same mark
  // and text, or the reported edit would not fit.
  core::Analytics::JsonMark mark;
  std::string text;
  bool whole = false;
  size_t drop = 0;

  // The copy as a JSON list.
  std::string Update(int64_t stamp) {
    // Every event in the kept text ends with a comma, so cutting the front and adding at the end
    // needs no repair of separators. With {A},{B}, kept, a drop of 4 and the part {C}, the text
    // becomes {B},{C}, and the result is [{B},{C}] once the last comma is cut.
    std::string part;
    EXPECT_TRUE(core::Analytics::Get().DumpJson(&mark, stamp, &whole, &drop, &part));
    if (whole) {
      text = part;
    } else {
      // The drop may equal the whole length, as when the queue was cleared, and substr then gives
      // an empty text; anything larger would make it throw.
      EXPECT_LE(drop, text.size());
      text = text.substr(drop) + part;
    }
    if (text.empty()) return "[]";
    EXPECT_EQ(text.back(), ',');
    return "[" + text.substr(0, text.size() - 1) + "]";
  }
};

TEST_F(AnalyticsTest, TheKeptJsonFollowsDumpThroughEditsAndRewrites) {
  Load(R"({"analytics": {"maxEvents": 3}})");
  setenv("ANALYTICS_TEST_CHANNEL", "beta", 1);
  KeptCopy copy;
  // Sets the mark while the queue is still empty, so that event A can arrive as an addition.
  EXPECT_EQ(copy.Update(0), "[]");
  struct Step {
    const char* what;  // an event, or "global" properties to extend with
    bool whole;        // how the copy is brought up
    size_t dropped;    // events taken from its front
  };
  // With room for three, D pushes out A and the first E pushes out B, both cuts at the front. The
  // second E replaces the first behind C and D, which no front cut can express, so the whole text
  // comes anew. New global properties change the text of every event and force the same.
  const Step steps[] = {
      {R"({"event": "A", "text": "quote \" and \\ and \u00e9"})", false, 0},
      {R"({"event": "B", "#hidden": 1, "nested": {"list": [1, 2.5, true, null]}})", false, 0},
      {R"({"event": "C"})", false, 0},
      // The full queue drops its oldest.
      {R"({"event": "D", "arguments": {"analytics": {"x": "y"}}})", false, 1},
      {R"({"global": {"app": "viewer"}})", true, 0},
      {R"({"event": "E"})", false, 1},
      // The oldest of the same name goes: one from the middle.
      {R"({"event": "E"})", true, 0},
      {R"({"global": {"channel": "{env:ANALYTICS_TEST_CHANNEL}"}})", true, 0},
      {R"({"event": "F"})", false, 1},
  };
  for (const Step& step : steps) {
    // Saved before Update changes the text, since the expected drop is measured on the old copy.
    const std::string before = copy.text;
    void* properties = Config(step.what);
    void* global = nullptr;
    if (Dictionary_GetDictionaryByKey(properties, "global", &global)) {
      analytics_.Extend(global);
    } else {
      const char* name = nullptr;
      Dictionary_GetStringPtrByKey(properties, "event", &name);
      analytics_.SendEvent(std::string(name).c_str(), properties);
    }
    Dictionary_Release(&properties);
    EXPECT_EQ(copy.Update(0), DumpedList()) << step.what;
    EXPECT_EQ(copy.whole, step.whole) << step.what;
    if (!step.whole) {
      // The first ",{" marks the end of the first event, and + 1 takes in its comma. This holds
      // because no event dropped here has that pair inside; its nested objects follow a colon.
      EXPECT_EQ(copy.drop, step.dropped == 0 ? 0 : before.find(",{") + 1) << step.what;
    }
  }
  // Nothing changed: an empty edit.
  EXPECT_EQ(copy.Update(0), DumpedList());
  EXPECT_FALSE(copy.whole);
  EXPECT_EQ(copy.drop, 0u);
  // An expansion's input that changed unannounced stays as written; a new
  // stamp writes every event again.
  setenv("ANALYTICS_TEST_CHANNEL", "stable", 1);
  // Not compared with DumpedList, which would expand the variable anew and show "stable". The kept
  // text was expanded when it was written, and the stamp is how a caller says that such inputs may
  // have changed.
  EXPECT_NE(copy.Update(0).find(R"("channel":"beta")"), std::string::npos) << copy.text;
  EXPECT_EQ(copy.Update(1), DumpedList());
  EXPECT_TRUE(copy.whole);
  EXPECT_NE(copy.text.find(R"("channel":"stable")"), std::string::npos) << copy.text;
  analytics_.Clear();
  EXPECT_EQ(copy.Update(1), "[]");
  // Clearing is reported as a drop of the entire text and not as a rewrite, because the stamp is
  // the same as in the call before.
  EXPECT_FALSE(copy.whole);
  unsetenv("ANALYTICS_TEST_CHANNEL");
}

}  // namespace
