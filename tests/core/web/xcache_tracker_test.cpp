// The CDN cache statistics from header blocks: the three conventions, the
// trees they build, the bounds on server text, and the analytics events.
#include "core/web/xcache-tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/analytics.h"

namespace {

class XCacheTrackerTest : public ::testing::Test {
 protected:
  XCacheTrackerTest() { tracker_.Release(); }
  ~XCacheTrackerTest() override {
    tracker_.Release();
    core::Analytics::Get().Clear();
  }
  core::XCacheTracker& tracker_ = core::XCacheTracker::Get();
};

TEST_F(XCacheTrackerTest, VerbHeaders) {
  struct Case {
    const char* value;
    bool parses;
    const char* verb;
    const char* from;
  };
  const Case cases[] = {
      {"TCP_MISS from a1.deploy.net (AkamaiGHost/10)", true, "TCP_MISS", "a1.deploy.net"},
      {"  HIT   FROM  node-2 ", true, "HIT", "node-2"},
      {"HIT from", false, "", ""},
      {"HIT fromx node", false, "", ""},
      {"HIT", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    core::XCacheTracker::XCacheHeader header;
    EXPECT_EQ(core::XCacheTracker::ParseFromVerbHeader(c.value, &header), c.parses) << c.value;
    if (c.parses) {
      EXPECT_EQ(header.verb, c.verb);
      EXPECT_EQ(header.from, c.from);
    }
  }
}

TEST_F(XCacheTrackerTest, TheThreeConventionsBuildTheirPaths) {
  // Akamai: the edge misses, the parent hits.
  tracker_.ReadHeaders("a.example", "HTTP/1.1 200 OK\r\nX-Cache: TCP_MISS from edge1 (x)\r\n"
                                    "X-Cache-Remote: TCP_HIT from parent1 (x)\r\nContent-Length: 10\r\n\r\n");
  // Fastly: three nodes, two verdicts: two steps.
  tracker_.ReadHeaders("f.example", "HTTP/1.1 200 OK\r\nX-Served-By: n1, n2, n3\r\nX-Cache: MISS, HIT\r\n"
                                    "Content-Length: 5\r\n\r\n");
  // LimeLight: every X-Cache line; no length counts no bytes.
  tracker_.ReadHeaders("l.example", "HTTP/1.1 200 OK\r\nX-Cache: HIT from ll1\r\nX-Cache: MISS from ll2\r\n\r\n");
  // Nothing to read.
  tracker_.ReadHeaders("n.example", "HTTP/1.1 200 OK\r\nX-Cache: hit\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(tracker_.ToJson(),
            R"({"a.example":{"edge1":{"TCP_MISS":{"parent1":{"TCP_HIT":)"
            R"({"requests":1,"bytes":10,"responsesWithBytes":1}}}}},)"
            R"("f.example":{"n1":{"MISS":{"n2":{"HIT":{"requests":1,"bytes":5,"responsesWithBytes":1}}}}},)"
            R"("l.example":{"ll1":{"HIT":{"ll2":{"MISS":{"requests":1}}}}}})");
  EXPECT_EQ(tracker_.TotalsToJson(), R"({"a.example":{"TCP_MISS":{"TCP_HIT":1}},"f.example":{"MISS":{"HIT":1}},)"
                                     R"("l.example":{"HIT":{"MISS":1}}})");
}

TEST_F(XCacheTrackerTest, ServerTextNeverBecomesPrivateOrACounterAndStaysBounded) {
  tracker_.ReadHeaders("h", "X-Cache: requests from #node\r\n\r\n");
  tracker_.ReadHeaders("h", "X-Cache: .hit from bytes\r\n\r\n");
  EXPECT_EQ(tracker_.ToJson(), R"({"h":{"_#node":{"_requests":{"requests":1}},"_bytes":{"_.hit":{"requests":1}}}})");
  tracker_.Release();

  const std::string long_name(300, 'n');
  std::string block;
  for (int i = 0; i < 12; ++i) block += "X-Cache: HIT from " + (i == 0 ? long_name : "n" + std::to_string(i)) + "\r\n";
  tracker_.ReadHeaders("h", block + "\r\n");
  const std::string json = tracker_.ToJson();
  EXPECT_NE(json.find("\"" + std::string(128, 'n') + "\""), std::string::npos);
  EXPECT_EQ(json.find(std::string(129, 'n')), std::string::npos);
  EXPECT_NE(json.find("\"n7\""), std::string::npos);
  EXPECT_EQ(json.find("\"n8\""), std::string::npos) << "at most 8 entries";
  tracker_.Release();

  for (int i = 0; i < 300; ++i) tracker_.ReadHeaders("h", "X-Cache: HIT from node" + std::to_string(i) + "\r\n\r\n");
  // A known path still counts after the bound.
  tracker_.ReadHeaders("h", "X-Cache: HIT from node0\r\n\r\n");
  const std::string bounded = tracker_.ToJson();
  EXPECT_NE(bounded.find(R"("node0":{"HIT":{"requests":2}})"), std::string::npos);
  EXPECT_NE(bounded.find(R"("node255":)"), std::string::npos);
  EXPECT_EQ(bounded.find(R"("node256":)"), std::string::npos);
  EXPECT_NE(bounded.find(R"("_other":{"_other":{"requests":44}})"), std::string::npos) << bounded;
}

TEST_F(XCacheTrackerTest, EveryCountedPathBecomesAnEvent) {
  core::Analytics::Get().Clear();
  tracker_.ReadHeaders("h", "X-Cache: MISS from e\r\nContent-Length: 3\r\n\r\n");
  tracker_.ReadHeaders("h", "X-Cache: MISS from e\r\nX-Cache: HIT from p\r\n\r\n");
  tracker_.SendAnalyticsEvent();
  void* list = Dictionary_Create();
  core::Analytics::Get().Dump(list);
  std::vector<std::string> events;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    void* event = nullptr;
    Dictionary_ItemGetDictionaryHandle(list, item, &event);
    Dictionary_RemoveByKey(event, "machine");
    Dictionary_RemoveByKey(event, "session");
    core::JSON writer(event, true);
    std::string text(writer.SaveBufferEstimate() + 1, '\0');
    text.resize(writer.SaveBuffer(text.data(), text.size()));
    events.push_back(text);
  }
  Dictionary_Release(&list);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"host":"h","from":"e","verb":"MISS","bytes":3,"requests":1,"event":"WebGetXCache"})",
                        R"({"host":"h","from":"e,p","verb":"MISS,HIT","requests":1,"event":"WebGetXCache"})"}));
}

}  // namespace
