// The offset cache: least-recently-used eviction under the cap, hits that
// reorder, re-puts that only refresh, a cap of 0, and the counters.
#include "base/storage/offsetcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "tests/base/support/log_lines.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a fresh cache. The helpers turn cache calls into values that can be compared, but
// Get itself counts a hit or miss and moves a hit entry to most recent, so the order of Get calls
// is part of each test.
class OffsetCacheTest : public ::testing::Test {
 protected:
  // The destructor body runs before members are destroyed, so log_ is still alive while a cache
  // that was given its address is deleted.
  ~OffsetCacheTest() override { OffsetCache_Delete(&cache_); }

  bool Put(int64_t offset, int32_t length, uint8_t fill) {
    // The buffer dies when Put returns, so later hits match only if the cache holds its own copy.
    const Bytes bytes(size_t(length), fill);
    return OffsetCache_Put(cache_, offset, bytes.data(), length);
  }
  // The entry's bytes, or "miss".
  std::string Get(int64_t offset) {
    // Room for 64 bytes; the longest entry put through this fixture's Put is 17.
    Bytes out(64, 0);
    int32_t length = 0;
    if (!OffsetCache_Get(cache_, offset, out.data(), int32_t(out.size()), &length)) return "miss";
    return std::string(out.begin(), out.begin() + length);
  }
  int64_t Dump(const char* key) {
    void* dump = Dictionary_Create();
    OffsetCache_Dump(cache_, dump);
    // Starts at -1 so that a key the lookup leaves unwritten cannot pass for a count of 0.
    int64_t value = -1;
    Dictionary_GetInt64ByPath(dump, key, &value);
    Dictionary_Release(&dump);
    return value;
  }
  static std::string Text(int32_t length, char fill) { return std::string(size_t(length), fill); }

  OffsetCache* cache_ = OffsetCache_Create();
  test::LogLines log_;
};

TEST_F(OffsetCacheTest, EvictsTheLeastRecentlyUsedFirst) {
  OffsetCache_SetSize(cache_, 30);
  EXPECT_TRUE(Put(0, 10, 'a'));
  EXPECT_TRUE(Put(100, 10, 'b'));
  EXPECT_TRUE(Put(200, 10, 'c'));
  EXPECT_EQ(Get(0), Text(10, 'a'));  // a is now the most recent
  // The order is b, c, a from oldest to newest and all 30 bytes are taken, so 10 more push out b
  // alone.
  EXPECT_TRUE(Put(300, 10, 'd'));    // evicts b
  EXPECT_EQ(Get(100), "miss");
  EXPECT_EQ(Get(200), Text(10, 'c'));
  EXPECT_EQ(Get(0), Text(10, 'a'));
  EXPECT_EQ(Get(300), Text(10, 'd'));
  EXPECT_EQ(Dump("used"), 30);
  EXPECT_EQ(Dump("hits"), 4);
  EXPECT_EQ(Dump("misses"), 1);
  // Four hits of 10 bytes each; the miss on b adds nothing.
  EXPECT_EQ(Dump("readBytes"), 40);
  EXPECT_EQ(Dump("size"), 30);
}

TEST_F(OffsetCacheTest, ARePutOnlyRefreshes) {
  OffsetCache_SetSize(cache_, 20);
  Put(0, 10, 'a');
  Put(100, 10, 'b');
  EXPECT_TRUE(Put(0, 5, 'z'));  // a becomes the most recent, bytes kept
  EXPECT_EQ(Dump("used"), 20);
  Put(200, 10, 'c');  // evicts b, not a
  EXPECT_EQ(Get(0), Text(10, 'a'));
  EXPECT_EQ(Get(100), "miss");
}

TEST_F(OffsetCacheTest, OversizeAndDisabled) {
  OffsetCache_SetLogCallback(cache_, &log_, test::LogLines::Collect);
  OffsetCache_SetSize(cache_, 16);
  Put(0, 8, 'a');
  // 17 exceeds the whole cap of 16: the entry at 0 is evicted first, then the put gives up, yet it
  // still returns true, unlike a put into a disabled cache.
  EXPECT_TRUE(Put(100, 17, 'b'));
  EXPECT_EQ(Get(0), "miss") << "older entries went to make room";
  EXPECT_EQ(Get(100), "miss");
  EXPECT_EQ(Dump("used"), 0);
  ASSERT_FALSE(log_.all.empty());
  EXPECT_EQ(log_.all.front(), "OffsetCache: Evict (0) (8)");
  EXPECT_EQ(log_.all.back(), "OffsetCache: Unable to clear enough cache space (17)");

  OffsetCache_SetSize(cache_, 0);
  const int64_t misses = Dump("misses");
  EXPECT_FALSE(Put(0, 8, 'a'));
  EXPECT_EQ(Get(0), "miss");
  EXPECT_EQ(Dump("misses"), misses) << "a disabled cache counts nothing";
}

TEST_F(OffsetCacheTest, ResetZeroesTheCountersEvictAllKeepsThem) {
  OffsetCache_SetSize(cache_, 64);
  Put(0, 8, 'a');
  Get(0);
  // Offset 1 lies inside the entry at 0 but is no hit, as the count of 1 below shows: lookups
  // match an entry's starting offset.
  Get(1);
  OffsetCache_AllocEvictAll(cache_);
  EXPECT_EQ(Dump("used"), 0);
  EXPECT_EQ(Dump("hits"), 1);
  EXPECT_EQ(Get(0), "miss");
  OffsetCache_Reset(cache_);
  EXPECT_EQ(Dump("hits"), 0);
  EXPECT_EQ(Dump("misses"), 0);
  EXPECT_EQ(Dump("readBytes"), 0);
  EXPECT_EQ(Dump("size"), 64);
}

TEST_F(OffsetCacheTest, ManyEntriesStayConsistent) {
  OffsetCache_SetSize(cache_, 1000);
  for (int i = 0; i < 10000; ++i) Put(i, 10, uint8_t('a' + i % 26));
  EXPECT_EQ(Dump("used"), 1000);
  EXPECT_EQ(Get(9999), Text(10, char('a' + 9999 % 26)));
  // The cap holds 1000 / 10 = 100 entries, so offsets 9900 to 9999 survive and 9899 is the newest
  // one evicted.
  EXPECT_EQ(Get(9899), "miss");
  EXPECT_EQ(Get(9900), Text(10, char('a' + 9900 % 26)));
}

using OffsetCacheConcurrencyTest = OffsetCacheTest;

// Source fetches insert from pool threads while the repository thread looks
// up: every hit hands out the bytes that were put at its offset.
TEST_F(OffsetCacheConcurrencyTest, HitsAlwaysCarryTheirOwnBytes) {
  // Room for 64 of the 128 offsets in use, so threads keep evicting while others read.
  OffsetCache_SetSize(cache_, 64 * 16);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Bytes out(16);
      for (int i = 0; i < 4000; ++i) {
        const int64_t offset = (i * 7 + t * 13) % 128;
        // Offsets stay below 128, so each fits a byte and has a fill of its own.
        const Bytes bytes(16, uint8_t(offset));
        OffsetCache_Put(cache_, offset, bytes.data(), 16);
        int32_t length = 0;
        const int64_t other = (offset + 5) % 128;
        // A miss is fine here, since the entry may be evicted or not yet put.
        if (OffsetCache_Get(cache_, other, out.data(), 16, &length) && (length != 16 || out[15] != uint8_t(other)))
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(Dump("used"), 64 * 16);
}

using OffsetCacheDeathTest = OffsetCacheTest;

TEST_F(OffsetCacheDeathTest, AnEmptyPutIsFatal) {
  // A nonzero cap keeps the disabled cache's early refusal out of this test.
  OffsetCache_SetSize(cache_, 16);
  EXPECT_DEATH(Put(0, 0, 'a'), "OffsetCache length must be greater than 0");
}

}  // namespace
