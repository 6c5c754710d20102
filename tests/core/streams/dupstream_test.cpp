/*
 * Checks an object that holds two separate byte queues, a read side and a write side, each with a
 * fixed capacity. A put stores its whole block or nothing, and a get removes up to the requested
 * count from the front. The read side can also be viewed in place and discarded from while its
 * lock is held. SideOps lets the same cases run on both sides. The concurrency tests then move
 * patterned data through threads that retry and yield, because puts and gets report a full or
 * empty side instead of waiting.
 */
#include "core/streams/dupstream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/death_cases.h"

namespace {

// Owns one duplex for the length of a scope. Threads that use it must be joined before the scope
// ends.
class ScopedDuplex {
 public:
  ScopedDuplex() : stream_(DuplexStream_Create()) {}
  ~ScopedDuplex() { DuplexStream_Delete(&stream_); }
  DuplexStream* get() const { return stream_; }

 private:
  DuplexStream* stream_;
};

// The operations of one side, so both sides run through the same cases.
struct SideOps {
  const char* name;
  bool (*put)(DuplexStream*, const void*, int);
  // DuplexStream_ReadGet is overloaded. This pointer type selects the form that copies and removes
  // bytes, not the one View uses to look at them in place.
  int (*get)(DuplexStream*, void*, int);
  int (*used)(DuplexStream*);
  int (*left)(DuplexStream*);
};

const SideOps kSides[] = {
    {"read", DuplexStream_ReadPut, DuplexStream_ReadGet, DuplexStream_ReadGetBufferUsed,
     DuplexStream_ReadGetBufferLeft},
    {"write", DuplexStream_WritePut, DuplexStream_WriteGet, DuplexStream_WriteGetBufferUsed,
     DuplexStream_WriteGetBufferLeft},
};

// Copies what the read side holds without removing it. The copy is made before the unlock, because
// the pointer refers to the queue's own bytes, which another put, get or discard may change. A
// count of 0 takes the "" branch, so the pointer is not used then.
std::string View(DuplexStream* stream) {
  const uint8_t* bytes = nullptr;
  int count = -1;
  DuplexStream_ReadLock(stream);
  EXPECT_TRUE(DuplexStream_ReadGet(stream, &bytes, &count));
  std::string view = count > 0 ? std::string(reinterpret_cast<const char*>(bytes), count) : "";
  DuplexStream_ReadUnlock(stream);
  return view;
}

TEST(DuplexStream, PutsAreAllOrNothingAtTheCapacity) {
  // Leaves exactly 6 bytes of room, so 6 is the largest put that fits and 7 the smallest that does
  // not.
  const std::vector<char> filler(kDuplexStreamCapacity - 6, 'x');
  for (const SideOps& side : kSides) {
    SCOPED_TRACE(side.name);
    struct Case {
      int n;
      bool accepted;
      int left_after;
    } const cases[] = {{6, true, 0}, {7, false, 6}, {0, true, 6}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.n);
      // A new duplex for each case keeps one case's bytes from using up the room of the next.
      ScopedDuplex duplex;
      ASSERT_TRUE(side.put(duplex.get(), filler.data(), int(filler.size())));
      EXPECT_EQ(side.left(duplex.get()), 6);
      const std::string bytes(c.n, 'y');
      EXPECT_EQ(side.put(duplex.get(), bytes.data(), c.n), c.accepted);
      // After the refused put of 7 the room is still 6, which shows that no part of the block was
      // stored.
      EXPECT_EQ(side.left(duplex.get()), c.left_after);
      EXPECT_EQ(side.used(duplex.get()), kDuplexStreamCapacity - c.left_after);
    }
  }
}

TEST(DuplexStream, GetsMoveFromTheFrontInOrder) {
  for (const SideOps& side : kSides) {
    SCOPED_TRACE(side.name);
    ScopedDuplex duplex;
    char out[16] = {};
    EXPECT_EQ(side.get(duplex.get(), out, sizeof out), 0);  // empty
    ASSERT_TRUE(side.put(duplex.get(), "0123456789", 10));
    // Asking for 0 bytes returns 0 just as an empty side does, so a result of 0 alone does not
    // prove the side is empty.
    EXPECT_EQ(side.get(duplex.get(), out, 0), 0);
    EXPECT_EQ(side.used(duplex.get()), 10);
    EXPECT_EQ(side.get(duplex.get(), out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "012");
    ASSERT_TRUE(side.put(duplex.get(), "ab", 2));
    // 10 bytes minus the 3 taken plus the 2 added gives 9. The get returns those without waiting
    // for the 16 requested.
    EXPECT_EQ(side.get(duplex.get(), out, sizeof out), 9);
    EXPECT_EQ(std::string(out, 9), "3456789ab");
    EXPECT_EQ(side.used(duplex.get()), 0);
    EXPECT_EQ(side.left(duplex.get()), kDuplexStreamCapacity);
  }
}

TEST(DuplexStream, SidesAreIndependent) {
  ScopedDuplex duplex;
  ASSERT_TRUE(DuplexStream_ReadPut(duplex.get(), "in", 2));
  ASSERT_TRUE(DuplexStream_WritePut(duplex.get(), "out", 3));
  char out[4] = {};
  // The write side is drained first although it was filled second, so a shared queue would hand
  // out "in" here.
  EXPECT_EQ(DuplexStream_WriteGet(duplex.get(), out, 4), 3);
  EXPECT_EQ(std::string(out, 3), "out");
  EXPECT_EQ(DuplexStream_ReadGet(duplex.get(), out, 4), 2);
  EXPECT_EQ(std::string(out, 2), "in");
}

TEST(DuplexStream, ViewFollowsPutsAndDiscards) {
  ScopedDuplex duplex;
  EXPECT_EQ(View(duplex.get()), "");
  DuplexStream_ReadPut(duplex.get(), "GET / HTTP", 10);
  DuplexStream_ReadPut(duplex.get(), "/1.1\r\n", 6);
  EXPECT_EQ(View(duplex.get()), "GET / HTTP/1.1\r\n");
  struct Case {
    int discard;
    const char* view;
  } const cases[] = {{0, "GET / HTTP/1.1\r\n"}, {-1, "GET / HTTP/1.1\r\n"}, {4, "/ HTTP/1.1\r\n"},
                     {10, "\r\n"},              {5, ""},                   {1, ""}};
  // The cases build on each other. From 16 bytes, 0 and -1 change nothing, 4 leaves 12, 10 leaves
  // 2, 5 is more than remains and empties the side, and 1 on an empty side has no effect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discard);
    DuplexStream_ReadLock(duplex.get());
    DuplexStream_ReadDiscard(duplex.get(), c.discard);
    DuplexStream_ReadUnlock(duplex.get());
    EXPECT_EQ(View(duplex.get()), c.view);
    EXPECT_EQ(DuplexStream_ReadGetBufferUsed(duplex.get()), int(std::strlen(c.view)));
  }
  // A holder of the lock may also put and get on its side.
  DuplexStream_ReadLock(duplex.get());
  EXPECT_TRUE(DuplexStream_ReadPut(duplex.get(), "abc", 3));
  char out[1];
  EXPECT_EQ(DuplexStream_ReadGet(duplex.get(), out, 1), 1);
  // View takes the read lock again on the thread that already holds it, so the lock has to be
  // recursive.
  EXPECT_EQ(View(duplex.get()), "bc");
  DuplexStream_ReadUnlock(duplex.get());
}

TEST(DuplexStream, ReadLockDoesNotBlockTheWriteSide) {
  ScopedDuplex duplex;
  DuplexStream_ReadLock(duplex.get());
  std::thread writer([&] {
    DuplexStream_WriteLock(duplex.get());
    EXPECT_TRUE(DuplexStream_WritePut(duplex.get(), "reply", 5));
    char out[8];
    EXPECT_EQ(DuplexStream_WriteGet(duplex.get(), out, sizeof out), 5);
    DuplexStream_WriteUnlock(duplex.get());
  });
  // With one lock for both sides, the writer would wait for the read lock held here and this join
  // would never return.
  writer.join();
  DuplexStream_ReadUnlock(duplex.get());
}

// The expected byte at offset i of a side's stream.
uint8_t Pattern(uint64_t i, uint8_t salt) { return uint8_t((i * 2654435761u) >> 13) ^ salt; }

// One producer and one consumer per side, both sides at once, random chunk
// sizes; every byte arrives once and in order.
TEST(DuplexStreamConcurrency, ProducersAndConsumersMoveBytesExactly) {
  // 64 MiB for each side.
  constexpr uint64_t kTotal = 64ull << 20;
  ScopedDuplex duplex;
  auto produce = [&](const SideOps& side, uint8_t salt, uint32_t seed) {
    std::mt19937 random(seed);
    // Puts are all or nothing, so a chunk above the capacity would be retried forever. This size
    // has to stay within it.
    std::vector<uint8_t> chunk(70000);
    uint64_t sent = 0;
    while (sent < kTotal) {
      const int n = int(std::min<uint64_t>(1 + random() % chunk.size(), kTotal - sent));
      // The pattern follows the absolute stream offset, so a lost, repeated or reordered block
      // shows up as mismatches. The salt differs by side, which exposes bytes that crossed over.
      for (int i = 0; i < n; ++i) chunk[i] = Pattern(sent + i, salt);
      while (!side.put(duplex.get(), chunk.data(), n)) std::this_thread::yield();
      sent += n;
    }
  };
  auto consume = [&](const SideOps& side, uint8_t salt, uint32_t seed, uint64_t* mismatches) {
    std::mt19937 random(seed);
    std::vector<uint8_t> chunk(90000);
    uint64_t got = 0;
    while (got < kTotal) {
      const int n = side.get(duplex.get(), chunk.data(), 1 + int(random() % chunk.size()));
      if (n == 0) std::this_thread::yield();
      // Each counter is written by a single consumer and read after the join, so it needs no
      // atomic. When n is 0 the loop does nothing.
      for (int i = 0; i < n; ++i) *mismatches += chunk[i] != Pattern(got + i, salt);
      got += n;
    }
  };
  uint64_t read_mismatches = 0, write_mismatches = 0;
  std::thread threads[] = {
      std::thread(produce, kSides[0], 0x5a, 1), std::thread(consume, kSides[0], 0x5a, 2, &read_mismatches),
      std::thread(produce, kSides[1], 0xa5, 3), std::thread(consume, kSides[1], 0xa5, 4, &write_mismatches),
  };
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(read_mismatches, 0u);
  EXPECT_EQ(write_mismatches, 0u);
  EXPECT_EQ(DuplexStream_ReadGetBufferUsed(duplex.get()), 0);
  EXPECT_EQ(DuplexStream_WriteGetBufferUsed(duplex.get()), 0);
}

// Two producers race for the last room of one side: puts are never split or
// interleaved and the side never holds more than its capacity.
TEST(DuplexStreamConcurrency, RacingProducersNeverPassTheCapacity) {
  constexpr int kBlock = 4096;
  constexpr int kBlocksEach = 2000;
  ScopedDuplex duplex;
  std::atomic<int> over_capacity{0};
  auto produce = [&](char letter) {
    const std::vector<char> block(kBlock, letter);
    for (int i = 0; i < kBlocksEach; ++i)
      while (!DuplexStream_ReadPut(duplex.get(), block.data(), kBlock)) std::this_thread::yield();
  };
  std::thread a(produce, 'A'), b(produce, 'B');
  std::string received;
  // 12305 bytes at most, not a multiple of the block size, so gets cut through blocks while puts
  // must stay whole.
  std::vector<char> chunk(kBlock * 3 + 17);
  std::mt19937 random(9);
  while (received.size() < size_t(2) * kBlock * kBlocksEach) {
    if (DuplexStream_ReadGetBufferUsed(duplex.get()) > kDuplexStreamCapacity) ++over_capacity;
    // Let the queue fill up now and then, so both producers meet a full side.
    if (random() % 4 != 0 && DuplexStream_ReadGetBufferLeft(duplex.get()) > kBlock) {
      // Three passes in four skip the read while more than a block is free. Once the room is a
      // block or less a read always follows, so the producers cannot get stuck.
      std::this_thread::yield();
      continue;
    }
    const int n = DuplexStream_ReadGet(duplex.get(), chunk.data(), 1 + int(random() % chunk.size()));
    received.append(chunk.data(), n);
  }
  a.join();
  b.join();
  EXPECT_EQ(over_capacity.load(), 0);
  int a_blocks = 0;
  // Whole puts of 4096 bytes keep the received data aligned, so each window must hold a single
  // letter whichever producer won.
  for (size_t at = 0; at < received.size(); at += kBlock) {
    const std::string block = received.substr(at, kBlock);
    ASSERT_EQ(block, std::string(kBlock, block[0])) << "put split at " << at;
    a_blocks += block[0] == 'A';
  }
  // The total is 4000 blocks, so 2000 from A leaves 2000 for B.
  EXPECT_EQ(a_blocks, kBlocksEach);
}

#if GTEST_HAS_DEATH_TEST
TEST(DuplexStreamDeathTest, BrokenPreconditionsStop) {
  test::ExpectDeaths({
      {[] { DuplexStream_ReadPut(nullptr, "x", 1); }, "Pointer is NULL"},
      {[] { DuplexStream_WriteGetBufferUsed(nullptr); }, "Pointer is NULL"},
      {[] { DuplexStream_Delete(nullptr); }, "Pointer is NULL"},
      {[] {
         // The first word is read as the class tag, so the message must show this value.
         uint32_t not_a_duplex[4] = {0x12345678};
         DuplexStream_ReadLock(reinterpret_cast<DuplexStream*>(not_a_duplex));
       },
       "Class mismatch pointer \\(0x.*: expected 0x6d8a9d1f but was 0x12345678\\)"},
      {[] {
         DuplexStream* stream = DuplexStream_Create();
         DuplexStream_WritePut(stream, "x", -1);
       },
       "Negative length"},
  });
}
#endif

}  // namespace
