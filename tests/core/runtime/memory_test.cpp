/*
 * Checks the guarded allocator, which surrounds blocks with bytes derived from address and size,
 * and the tracking that adds a record to each block and verifies them all. The tests read and
 * damage bytes around a block directly, so their offsets depend on the exact layout. Damage ends
 * the process and is therefore done in the child of a death test. Tests of tracking run their own
 * core session, whose Remove counts the blocks still held and returns the exit code.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/runtime/sanitizers.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

// Allocations made through this helper are reported under its own position, so the tests match the
// file name and not a particular line.
uint8_t* Alloc(size_t size, int flags = 0) { return static_cast<uint8_t*>(MEMORY_ALLOC(size, flags)); }

// The shift counts bits, not bytes: neighbouring pattern bytes are the key moved on by a single
// bit.
uint8_t KeyByte(uint64_t key, int shift) { return static_cast<uint8_t>(key >> shift); }

// A block is preceded by 16 bytes: the size in 8 bytes, lowest first, then 8 guard bytes. Another
// 16 guard bytes follow directly after the last requested byte, so for size 5 they fill block[5]
// to block[20]. The key comes from the address, which makes the same size look different in every
// place.
void ExpectLayout(const uint8_t* block, size_t size) {
    const uint8_t* base = block - 16;
    const uint64_t key = reinterpret_cast<uintptr_t>(base) ^ 0x5555555555555555ull;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(base[i], static_cast<uint8_t>(size >> (8 * i)) ^ KeyByte(key, i) ^ 0xCC) << "header " << i;
    uint32_t size_word = 0;
    for (int i = 0; i < 4; ++i) size_word |= static_cast<uint32_t>(base[i]) << (8 * i);
    // The guards also mix in the first four header bytes as they are stored, that is, already
    // encoded. They thus depend on the size as well as the address.
    const uint64_t guard_key = key ^ size_word;
    for (int i = 8; i < 16; ++i) EXPECT_EQ(base[i], KeyByte(guard_key, i) ^ 0xCC) << "leading " << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[size + i], KeyByte(guard_key, i) ^ 0xCC) << "trailing " << i;
}

// The test binary runs on the guarded allocator.
TEST(GuardedBlock, LayoutFollowsTheAddressAndSize) {
  // 5 fits in one size byte, 300 needs two and 70000 needs three (0x011170). Size 0 still gets a
  // block with both guards.
  for (size_t size : {size_t{5}, size_t{0}, size_t{300}, size_t{70000}}) {
    SCOPED_TRACE(size);
    uint8_t* block = Alloc(size);
    ExpectLayout(block, size);
    MEMORY_FREE(block);
  }
}

// A freed block may come back for the next allocation of its size class on
// the thread: with the guards of its new size, and zero-filled when asked.
TEST(GuardedBlock, ReusedBlocksAreGuardedAndZeroFilled) {
  for (size_t first : {size_t{40}, size_t{33}, size_t{1024}}) {
    for (size_t second : {size_t{40}, size_t{33}, size_t{48}, size_t{1024}}) {
      SCOPED_TRACE(testing::Message() << first << " then " << second);
      uint8_t* block = Alloc(first);
      // Leaves bytes other than zero behind, so a reused block that was not cleared would show
      // them.
      std::memset(block, 0xAB, first);
      MEMORY_FREE(block);
      uint8_t* again = Alloc(second, kMemoryZeroFill);
      ExpectLayout(again, second);
      for (size_t i = 0; i < second; ++i) ASSERT_EQ(again[i], 0) << i;
      MEMORY_FREE(again);
    }
  }
}

TEST(GuardedBlock, SizeFiveHeaderByte) {
  uint8_t* block = Alloc(5);
  const uintptr_t base = reinterpret_cast<uintptr_t>(block - 16);
  // The first header byte worked out without the helpers. For a base ending in 0x40 the key byte
  // is 0x40 ^ 0x55 = 0x15, and 5 ^ 0x15 ^ 0xCC gives 0xDC.
  EXPECT_EQ(block[-16], 5 ^ static_cast<uint8_t>((base & 0xff) ^ 0x55) ^ 0xCC);
  MEMORY_FREE(block);
}

TEST(GuardedBlock, ZeroFillAndNull) {
  uint8_t* block = Alloc(64, kMemoryZeroFill);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  MEMORY_FREE(block);
  MEMORY_FREE(nullptr);
}

void OverrunAfter() {
  uint8_t* block = Alloc(5);
  // The first guard byte after the 5 requested ones. Inverting it changes it whatever its value,
  // which writing a constant could not promise.
  block[5] = ~block[5];
  MEMORY_FREE(block);
}
void OverrunBefore() {
  uint8_t* block = Alloc(5);
  block[-1] = ~block[-1];
  MEMORY_FREE(block);
}
void DamagedHeader() {
  uint8_t* block = Alloc(5);
  // This is the third size byte, so flipping 0x40 makes the size read back as 5 + 4194304. Damage
  // here is reported as an invalid address, not as a corrupt guard.
  block[-14] ^= 0x40;
  MEMORY_FREE(block);
}
void CopiedHeader() {
  uint8_t* first = Alloc(5);
  uint8_t* second = Alloc(5);
  // The copied header was encoded with the first block's address and does not fit the second one.
  // The values depend on where the blocks lie, so the test accepts either message.
  std::memcpy(second - 16, first - 16, 16);
  MEMORY_FREE(second);
}
// 4294967296 bytes is one more than a uint32_t can hold.
void TooBig() { Alloc(size_t{1} << 32); }

void DoubleFree() {
  uint8_t* block = Alloc(24);
  MEMORY_FREE(block);
  MEMORY_FREE(block);
}

// A block kept for reuse carries an inverted header until it is handed out.
TEST(GuardedBlockDeathTest, SecondFreeIsFatal) {
  if (core::kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reports the double free itself";
  EXPECT_DEATH(DoubleFree(), "ABORT - Invalid memory address \\([0-9]+\\) <From:0x.* To:0x.*> \\(.*memory_test.cpp:");
}

TEST(GuardedBlockDeathTest, DamageIsFatalOnRelease) {
  // Before and After count the changed bytes on each side of the block, so a single inverted byte
  // gives 1 on its own side and 0 on the other.
  test::ExpectDeaths({
      {OverrunAfter, "ABORT - Memory corrupt \\(5\\) <Addr:0x[0-9a-fA-F]+ Before:0 After:1 Max:16> \\(.*memory.cpp:"},
      {OverrunBefore, "ABORT - Memory corrupt \\(5\\) <Addr:0x[0-9a-fA-F]+ Before:1 After:0 Max:16>"},
      {DamagedHeader, "ABORT - Invalid memory address \\([0-9]+\\) <From:0x.* To:0x.*> \\(.*memory_test.cpp:"},
      {CopiedHeader, "ABORT - (Invalid memory address|Memory corrupt)"},
      {TooBig, "ABORT - Assertion failed \\(size <= std::numeric_limits<uint32_t>::max\\(\\)\\) "
               "Too big memory size \\(4294967296\\) \\(.*memory_test.cpp:[0-9]+\\)"},
  });
}

// The diagnosis goes to the console, which the dying child points at its
// standard error.
void DiagnoseOnConsole(void (*damage)()) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  test::ScopedCore core(kDebugFlagConsole);
  // The console alone stops at INFO, which would hide the debug lines with the dump.
  core::Log().SetLevel(kLogLevelDebug);
  damage();
}

TEST(GuardedBlockDeathTest, CorruptionIsDiagnosedInTheLog) {
  // Half a dump line, used twice for a full line of 16 bytes. The 21 bytes in the second case give
  // one full line and one with 5 bytes and 11 empty cells.
  const char* const hex = "([0-9A-F]{2} ){8}";
  EXPECT_DEATH(DiagnoseOnConsole(OverrunAfter),
               std::string("DEBUG - Memory corrupt \\(5\\) <Addr:0x[0-9a-fA-F]+ Before:0 After:1 Max:16>\n") +
                   ".*DEBUG - Expected:\n.*DEBUG - 00000000: " + hex + hex + "\n" +
                   ".*DEBUG - After corruption:\n.*DEBUG - 00000000: " + hex + hex + "\n" +
                   ".*ERROR - ABORT - Memory corrupt \\(5\\)");
  // Block and trailing guard: 21 bytes up to the end of the allocation.
  EXPECT_DEATH(DiagnoseOnConsole(OverrunBefore),
               std::string("DEBUG - Prior corruption:\n[^\n]*DEBUG - 00000000: ") + hex + hex +
                   "\n[^\n]*DEBUG - 00000010: ([0-9A-F]{2} ){5}( {3}){11}\n");
}

TEST(GuardedBlock, MemoryCheckNeedsTracking) {
  // False means here that nothing could be checked; damage that is found ends the process instead.
  EXPECT_FALSE(Memory_Check("guarded"));
}

TEST(CoreAllocator, BlocksOutliveTheirSession) {
  // Made while the core is down, freed by the guarded allocator's session.
  test::CoreDown();
  uint8_t* early = Alloc(24);
  test::CoreUp();
  uint8_t* during = Alloc(24);
  MEMORY_FREE(early);
  {
    test::ScopedCore tracking(kDebugFlagMemoryTracking);
    uint8_t* tracked = Alloc(0);
    // Even a block of 0 bytes counts as a leak and gives 137.
    EXPECT_EQ(tracking.Remove(), 137);
    MEMORY_FREE(tracked);  // after its session ended
  }
  MEMORY_FREE(during);
  // Restarts the core, so a shutdown follows the mixed releases and later tests find a running
  // core again.
  test::CoreDown();
  test::CoreUp();
  SUCCEED();
}

class TrackingAllocator : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string log_ = dir_ / "tracking.log";
};

TEST_F(TrackingAllocator, LeakReportAndExitCode) {
  {
    test::ScopedCore core(kDebugFlagMemoryTracking | kDebugFlagLog, log_.c_str());
    uint8_t* leaked = Alloc(10);
    // A block still held at this point turns the exit code from 0 into 137. It is released
    // afterwards, since an earlier release would remove the leak under test.
    EXPECT_EQ(core.Remove(), 137);
    MEMORY_FREE(leaked);
  }
  const std::string text = test::ReadFile(log_);
  EXPECT_NE(text.find("WARNING - Not all memory was free'd (1 / "), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG - Memory Tracking: 0x"), std::string::npos);
  EXPECT_NE(text.find("memory_test.cpp] [10/0x"), std::string::npos) << text;
}

TEST_F(TrackingAllocator, ExitCodeAlreadySetIsKept) {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  Debug_SetExitCode(4);
  uint8_t* leaked = Alloc(10);
  EXPECT_EQ(core.Remove(), 4);
  MEMORY_FREE(leaked);
}

TEST_F(TrackingAllocator, NoLeakNoReport) {
  test::ScopedCore core(kDebugFlagMemoryTracking | kDebugFlagLog, log_.c_str());
  std::vector<uint8_t*> blocks;
  for (size_t size : {1, 7, 0, 4096, 33}) blocks.push_back(Alloc(size));
  EXPECT_TRUE(Memory_Check("five blocks"));
  // Releases the middle, the oldest and the newest block first, so records are unlinked from each
  // position before the second check walks the two that remain.
  MEMORY_FREE(blocks[2]);
  MEMORY_FREE(blocks[0]);
  MEMORY_FREE(blocks[4]);
  EXPECT_TRUE(Memory_Check(nullptr));
  MEMORY_FREE(blocks[3]);
  MEMORY_FREE(blocks[1]);
  EXPECT_EQ(core.Remove(), 0) << test::ReadFile(log_);
  const std::string text = test::ReadFile(log_);
  EXPECT_NE(text.find("DEBUG - Checking memory at five blocks...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG - All memory appears to be correct (5 allocs verified).\n"), std::string::npos);
  EXPECT_EQ(text.find("Not all memory"), std::string::npos);
}

TEST_F(TrackingAllocator, ChecksRaceFreeWithAllocations) {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&stop, t] {
      while (!stop.load()) {
        uint8_t* block = Alloc(16 + t);
        block[t] = 1;
        MEMORY_FREE(block);
      }
    });
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Memory_Check(nullptr));
  // Must come before the joins, because the workers loop until they see it.
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(core.Remove(), 0);
}

// Each thread counts into its own slot: blocks that change threads and
// threads that end must still leave the counts exact.
TEST_F(TrackingAllocator, CountsFollowBlocksAcrossThreadsConcurrency) {
  {
    // Tracking is off here, so the leak has to be found from the counts alone.
    test::ScopedCore core(kDebugFlagLog, log_.c_str());
    std::vector<uint8_t*> made_elsewhere(8);
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) workers.emplace_back([&made_elsewhere, t] { made_elsewhere[t] = Alloc(100 + t); });
    for (std::thread& worker : workers) worker.join();
    uint8_t* made_here = Alloc(50);
    uint8_t* leaked = nullptr;
    // This thread releases the 8 + 1 blocks made by others and keeps one of its own, so its own
    // balance is 1 - 9 = -8. Only the sum over all threads gives the single block reported.
    std::thread([&] {
      for (uint8_t* block : made_elsewhere) MEMORY_FREE(block);
      MEMORY_FREE(made_here);
      leaked = Alloc(10);
    }).join();
    EXPECT_EQ(core.Remove(), 137);
    MEMORY_FREE(leaked);
  }
  EXPECT_NE(test::ReadFile(log_).find("WARNING - Not all memory was free'd (1 / "), std::string::npos)
      << test::ReadFile(log_);
}

TEST_F(TrackingAllocator, ReportLogsEveryAllocationAndRelease) {
  test::ScopedCore core(kDebugFlagMemoryReport | kDebugFlagLog, log_.c_str());
  MEMORY_FREE(Alloc(3));
  // Ends the session while the ScopedCore is still in scope, so the log is complete when it is
  // read.
  core.Remove();
  const std::string text = test::ReadFile(log_);
  EXPECT_NE(text.find("DEBUG - -- Alloc 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG - -- Free  0x"), std::string::npos) << text;
  EXPECT_NE(text.find("memory_test.cpp / "), std::string::npos) << text;
}

void TrackedOverrun() {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  uint8_t* block = Alloc(8);
  // The very last byte of the trailing guard, to show that the guard is compared to its end.
  block[8 + 15] ^= 1;
  MEMORY_FREE(block);
}
void CheckFindsOverrun() {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  uint8_t* block = Alloc(8);
  block[8] ^= 1;
  Memory_Check("damaged");
}
void MemoryTestFindsOverrun() {
  test::ScopedCore core(kDebugFlagMemoryTracking | kDebugFlagMemoryTest);
  uint8_t* block = Alloc(8);
  block[-3] ^= 1;
  // With kDebugFlagMemoryTest an allocation checks the existing blocks too, so this one finds the
  // damage without any release or explicit check.
  Alloc(8);
}
void RecordSizeChanged() {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  uint8_t* block = Alloc(8);
  const size_t wrong = 9;
  // The record follows the 8 bytes of data and the 16 guard bytes, and its size lies 16 bytes in.
  // The guards stay intact, so only the comparison of both sizes can notice the 9.
  std::memcpy(block + 8 + 16 + 16, &wrong, sizeof wrong);  // the record's size field
  MEMORY_FREE(block);
}
void RecordLinkBroken() {
  test::ScopedCore core(kDebugFlagMemoryTracking);
  uint8_t* older = Alloc(8);
  // Gives the older record a neighbour in the list, so that its previous link, overwritten below,
  // is followed on release.
  Alloc(8);
  const void* stray = older;  // below the highest end, but not a record
  std::memcpy(older + 8 + 16 + 40, &stray, sizeof stray);  // the older record's previous
  MEMORY_FREE(older);
}

TEST(TrackingAllocatorDeathTest, DamageIsFatal) {
  test::ExpectDeaths({
      {TrackedOverrun, "ABORT - Memory corrupt \\(8\\) <Addr:0x[0-9a-fA-F]+ Before:0 After:1 Max:16>"},
      {CheckFindsOverrun, "ABORT - Failure in internal memory check \\(1 blocks failed\\)"},
      {MemoryTestFindsOverrun, "ABORT - Failure in internal memory check \\(1 blocks failed\\)"},
      {RecordSizeChanged, "ABORT - Memory tracking mismatch \\(8 / 9\\) \\[0x.* / 0x.*\\] \\(.*memory_test.cpp:"},
      {RecordLinkBroken, "ABORT - Tracker prev invalid link <0x.*->0x.*->0x.*>"},
  });
}

TEST(CoreInitDeathTest, TwiceOrNotAtAll) {
  EXPECT_DEATH(Debug_Init("again.log", nullptr, 0),
               "ABORT - Assertion failed \\(g_core.main_thread_id == 0\\) Core already initialized");
  // Taking the core down happens in the child, so the parent keeps its own for the tests that
  // follow.
  EXPECT_DEATH(
      {
        test::CoreDown();
        Debug_Remove();
      },
      "ABORT - Assertion failed \\(g_core.main_thread_id != 0\\) Debug already uninitialized");
}

}  // namespace
