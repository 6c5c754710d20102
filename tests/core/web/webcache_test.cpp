// The response caches on their own: lifetimes from headers, keys, the size
// bound and eviction, expiry on the fake clock.
#include "core/web/webcache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/fake_time.h"

namespace {

using Directive = core::WebCacheItem::Directive;

// Drives the cache store directly, with no network and a clock moved by hand. A look-up returns an
// item and a wait flag: a committed item is a hit, an uncommitted one without the flag is the
// caller's to fill, and the flag means another caller is filling it. The filler writes headers,
// then body, then commits under the same URL, and the commit is where the size bound applies. The
// tests follow that cycle through hits, replacement, eviction, expiry and shutdown.
constexpr const char* kHead = "HTTP/1.1 200 OK\r\n\r\n";

class WebCacheTest : public ::testing::Test {
 protected:
  ~WebCacheTest() override { core::WebCacheStore::Shutdown(); }

  // Fills and commits an item of exactly `size` bytes; the item.
  std::shared_ptr<core::WebCacheItem> Store(const std::string& url, size_t size) {
    core::WebCacheStore::Wait found = store_->WaitOne(url);
    EXPECT_FALSE(found.wait);
    const std::string head = kHead;
    found.item->WriteHeaders(head);
    found.item->Write(std::string(size - head.size(), 'x'));
    found.item->Commit(url);
    return found.item;
  }
  // Looking up a missing URL makes the caller its filler. That claim is given up by invalidating
  // the item; otherwise the next look-up would be told to wait for a fill that never happens. An
  // item someone else is filling is left alone.
  bool Holds(const std::string& url) {
    const core::WebCacheStore::Wait found = store_->WaitOne(url);
    const bool committed = found.item->IsCommitted();
    if (!committed && !found.wait) found.item->Invalidate();
    return committed;
  }

  test::FakeTime time_;
  core::WebCacheStore* store_ = core::WebCacheStore::Add("test");
};

TEST_F(WebCacheTest, LifetimeAndDirectiveFromTheHeaders) {
  struct Case {
    const char* headers;
    Directive directive;
    int64_t max_age;
  } cases[] = {
      {"", Directive::kCache, 10},
      {"Cache-Control: max-age=60\r\n", Directive::kCache, 60},
      {"Cache-Control: public, max-age=30\r\n", Directive::kCache, 30},
      {"Cache-Control: no-store\r\n", Directive::kNoStore, 10},
      {"Cache-Control: No-Cache, max-age=5\r\n", Directive::kNoCache, 5},
      {"Pragma: no-cache\r\n", Directive::kNoCache, 10},
      {"Cache-Control: private\r\nPragma: no-cache\r\n", Directive::kCache, 10},
      // HTTP/1.0 lifetimes: Expires minus Date; a past date serves nothing.
      {"Date: Tue, 15 Dec 2026 10:00:00 GMT\r\nExpires: Tue, 15 Dec 2026 10:02:00 GMT\r\n", Directive::kCache, 120},
      {"Date: Tue, 15 Dec 2026 10:00:00 GMT\r\nExpires: Tue, 15 Dec 2026 09:00:00 GMT\r\n", Directive::kCache, 0},
      {"Expires: 0\r\n", Directive::kCache, 0},
      {"Cache-Control: max-age=60\r\nExpires: Thu, 01 Jan 1970 00:00:00 GMT\r\n", Directive::kCache, 60},
      {"Cache-Control: max-age=99999999999999999999999\r\n", Directive::kCache, INT64_MAX},
  };
  for (const Case& c : cases) {
    const core::webcache::Lifetime lifetime =
        core::webcache::ParseLifetime(std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n");
    EXPECT_EQ(lifetime.directive, c.directive) << c.headers;
    EXPECT_EQ(lifetime.max_age, c.max_age) << c.headers;
  }
}

TEST_F(WebCacheTest, OnlySchemeAndHostIgnoreCase) {
  // Scheme and host are lowered for the key; user, password, path and query keep their case,
  // because a server may tell those apart.
  EXPECT_EQ(core::WebCacheStore::Key("HTTPS://User:PW@Example.COM:8080/A.json?Q=1"),
            "https://User:PW@example.com:8080/A.json?Q=1");
  Store("https://a.example/a.json", 100);
  EXPECT_TRUE(Holds("HTTPS://A.EXAMPLE/a.json"));
  EXPECT_FALSE(Holds("https://a.example/A.json")) << "another document of the same server";
}

TEST_F(WebCacheTest, AnItemIsFilledOnceAndWaitedFor) {
  core::WebCacheStore::Wait first = store_->WaitOne("http://h/x");
  ASSERT_FALSE(first.wait);
  EXPECT_FALSE(first.item->IsCommitted());
  // The same item comes back, now with the wait flag, so two callers never fill one URL at the
  // same time.
  core::WebCacheStore::Wait second = store_->WaitOne("http://h/x");
  EXPECT_TRUE(second.wait);
  EXPECT_EQ(second.item, first.item);
  first.item->WriteHeaders("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n\r\n");
  first.item->Write("body");
  EXPECT_TRUE(first.item->Commit("http://h/x"));
  EXPECT_EQ(first.item->ETag(), "\"v1\"");
  core::WebCacheStore::Wait hit = store_->WaitOne("http://h/x");
  EXPECT_FALSE(hit.wait);
  EXPECT_EQ(hit.item, first.item);
  // Passing true counts the read as a hit, which the next line sees as 1.
  hit.item->Data(true);
  EXPECT_EQ(hit.item->HitCount(), 1);
  EXPECT_EQ(core::WebCacheHit::From(hit.item).etag, "\"v1\"");
  EXPECT_EQ(core::WebCacheHit::From(std::make_shared<core::WebCacheItem>(nullptr, Directive::kCache, "u")).hit_count,
            -1)
      << "an item not committed tells nothing";

  // An invalidated item is replaced at the next look-up, its size given back.
  hit.item->Invalidate();
  core::WebCacheStore::Wait fresh = store_->WaitOne("http://h/x");
  EXPECT_FALSE(fresh.wait);
  EXPECT_NE(fresh.item, first.item);
  // The old item's bytes are taken off and the fresh one has none yet, so the total is 0.
  EXPECT_EQ(store_->TotalSize(), 0u);
  EXPECT_FALSE(first.item->Commit("http://h/x")) << "the replaced item is no longer the store's";
}

TEST_F(WebCacheTest, NoStoreKeepsNothing) {
  core::WebCacheStore::Wait found = store_->WaitOne("http://h/n");
  found.item->WriteHeaders("HTTP/1.1 200 OK\r\nCache-Control: no-store\r\n\r\n");
  found.item->Write("secret");
  found.item->Commit("http://h/n");
  // The body is dropped although the filler wrote it; the directive stays readable, so a holder of
  // the item can tell why it is empty.
  EXPECT_TRUE(found.item->Data().empty());
  EXPECT_EQ(found.item->GetDirective(), Directive::kNoStore);
}

TEST_F(WebCacheTest, TheSizeBoundDropsAndEvicts) {
  store_->SetMaxSize(1000);
  // 100 and 600 held: a 500-byte item would push out the 600 one recently
  // used, so it is the one dropped.
  Store("http://h/100", 100);
  Store("http://h/600", 600);
  // All three would make 1200 of 1000 bytes. Dropping only the 100-byte item still leaves 1100, so
  // the new item goes and 700 bytes remain.
  Store("http://h/500", 500);
  EXPECT_TRUE(Holds("http://h/100"));
  EXPECT_TRUE(Holds("http://h/600"));
  EXPECT_FALSE(Holds("http://h/500"));
  EXPECT_EQ(store_->TotalSize(), 700u);

  // Starts the second part with an empty store. Shutdown ends the old one, so the pointer and the
  // size bound have to be set again.
  core::WebCacheStore::Shutdown();
  store_ = core::WebCacheStore::Add("test");
  store_->SetMaxSize(1000);
  // 400 and 400 held: a 300-byte item fits beside the recent one and the
  // least recently used goes.
  Store("http://h/old", 400);
  Store("http://h/recent", 400);
  // 1100 bytes would be held, but the recent 400 and the new 300 make 700, so evicting the oldest
  // item is enough.
  Store("http://h/300", 300);
  EXPECT_EQ(store_->TotalSize(), 700u);
  EXPECT_TRUE(Holds("http://h/recent"));
  EXPECT_TRUE(Holds("http://h/300"));
  EXPECT_FALSE(Holds("http://h/old"));

  // Larger than the whole store: never kept.
  const std::shared_ptr<core::WebCacheItem> big = Store("http://h/big", 1001);
  EXPECT_FALSE(Holds("http://h/big"));
  // The returned shared pointer keeps the item alive after the store let it go, but it can no
  // longer be committed.
  EXPECT_FALSE(big->Commit("http://h/big")) << "its store dropped it";
}

TEST_F(WebCacheTest, ARefilledItemIsCountedOnce) {
  const std::shared_ptr<core::WebCacheItem> item = Store("http://h/r", 200);
  item->WriteHeaders(kHead);
  item->Write(std::string(300, 'y'));
  item->Commit("http://h/r");
  // The second fill replaces the first: 300 + 19 = 319 bytes, not 519 with the earlier 200 still
  // counted.
  EXPECT_EQ(store_->TotalSize(), 300u + std::string(kHead).size());
}

TEST_F(WebCacheTest, ExpiryFollowsTheLifetimeTheMinimumAgeAndForce) {
  Store("http://h/default", 100);
  core::WebCacheStore::Wait filling = store_->WaitOne("http://h/filling");
  time_.Advance(9);
  core::WebCacheStore::ExpireAll(false);
  EXPECT_TRUE(Holds("http://h/default"));
  // Exactly 10 s after the commit; an item is expired at its lifetime, not one second later.
  time_.Advance(1);
  core::WebCacheStore::ExpireAll(false);
  EXPECT_FALSE(Holds("http://h/default")) << "10 s without Cache-Control";
  EXPECT_TRUE(store_->WaitOne("http://h/filling").wait) << "an item being filled stays";

  // The minimum age overrides the shorter 10 s lifetime, even in a forced pass: kept at 30 s, gone
  // at 60 s.
  store_->SetMinAge(60);
  Store("http://h/min", 100);
  time_.Advance(30);
  store_->Expire(true);
  EXPECT_TRUE(Holds("http://h/min")) << "the minimum age keeps it";
  time_.Advance(30);
  store_->Expire(true);
  EXPECT_FALSE(Holds("http://h/min"));

  // The host's skin files live for the whole run: the largest lifetime
  // must not wrap around into the past.
  core::WebCacheStore::Wait forever = store_->WaitOne("http://h/forever");
  forever.item->WriteHeaders(kHead);
  forever.item->SetMaxAge(std::numeric_limits<int64_t>::max());
  forever.item->Commit("http://h/forever");
  // Commit time plus the largest int64 would overflow if simply added, and a wrapped sum would lie
  // before the commit.
  EXPECT_GT(forever.item->ExpiryTime(), forever.item->CommitTime());
  time_.Advance(1e9);
  store_->Expire(true);
  EXPECT_TRUE(Holds("http://h/forever"));

  // A short lifetime brings the next unforced pass forward.
  store_->SetMinAge(0);
  store_->Expire(true);
  time_.Advance(5);
  core::WebCacheStore::Wait quick = store_->WaitOne("http://h/quick");
  quick.item->WriteHeaders("HTTP/1.1 200 OK\r\nCache-Control: max-age=1\r\n\r\n");
  quick.item->Commit("http://h/quick");
  time_.Advance(1);
  // The quick item is 1 s old, and only 6 s have passed since the forced pass, less than the
  // default lifetime. It must be gone already.
  core::WebCacheStore::ExpireAll(false);
  // The claims that Holds invalidated for the default and min URLs have to be cleared as well, or
  // the count would be higher.
  EXPECT_EQ(store_->ItemCount(), 2u) << "forever and the filling item";
}

TEST_F(WebCacheTest, ShutdownLeavesItemsUsableButUncommittable) {
  core::WebCacheStore::Wait late = store_->WaitOne("http://h/late");
  core::WebCacheStore::Shutdown();
  EXPECT_EQ(core::WebCacheStore::Get("test"), nullptr);
  late.item->WriteHeaders(kHead);
  EXPECT_FALSE(late.item->Commit("http://h/late"));
  // The old pointer refers to a store that Shutdown ended, so the fixture gets a live one again
  // before teardown.
  store_ = core::WebCacheStore::Add("test");
}

using WebCacheDeathTest = WebCacheTest;

// The URL given to Commit has to be the one given to the look-up, or a response would be filed
// under the wrong document. The statement runs in a child process, so this process's store never
// sees the claimed item.
TEST_F(WebCacheDeathTest, CommittingUnderAnotherUrlIsFatal) {
  EXPECT_DEATH(
      {
        core::WebCacheStore::Wait found = store_->WaitOne("http://h/one");
        found.item->Commit("http://h/other");
      },
      "Commit URL changed after one passed to wait");
}

}  // namespace
