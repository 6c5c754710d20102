/*
 * Tests an asynchronous file API against real files in a temporary folder and a few special paths.
 * A test starts an operation with a Collector as its user pointer; the callback, run by the queue
 * or inside the call itself, records its arguments and thread there, and the test waits for a
 * count before it inspects the records. A gate can hold a callback so that its operation stays
 * pending while the test probes the file. Other callbacks seek, close, release or start a further
 * write from inside a completion. The fixture brings the queue up first and releases the file
 * before taking the queue down.
 */
#include "core/aio/asyncfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/files/file.h"
#include "core/runtime/file-errors.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/threads/signal.h"
#include "tests/core/aio/descriptors.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

// A bounded wait for completions; no test waits longer when things work.
constexpr int kWaitMs = 10000;

// What one callback was given, plus the thread it ran on. The thread id lets a test tell a
// completion delivered inside the call from one delivered by the queue.
struct Completion {
  int64_t offset;
  int bytes;
  int error;
  void* buffer;
  std::thread::id thread;
};

// Collects completions; an optional gate holds every callback until opened.
class Collector {
 public:
  // The user pointer must be the Collector itself, as it is cast back without a check. The order
  // is gate, then the extra hook, then the record, so a held operation does not show up in done()
  // until its gate opens.
  static bool Callback(AsyncFile* file, void* user, int64_t offset, void* buffer, int bytes, int error) {
    auto* self = static_cast<Collector*>(user);
    if (self->gate_ != nullptr) {
      // Set before blocking, so WaitEntered can return while the callback is still stuck at the
      // gate.
      self->entered_.Set(true);
      self->gate_->Wait(-1);
    }
    if (self->during_ != nullptr) self->during_(file, self);
    // Locked only now: a callback waiting at the gate holds no lock, so done() and WaitFor stay
    // usable in the meantime.
    std::lock_guard guard(self->mutex_);
    self->done_.push_back({offset, bytes, error, buffer, std::this_thread::get_id()});
    self->changed_.notify_all();
    return true;
  }

  // The count is the total since the collector was made, not since the last wait, so a second
  // operation on the same collector needs WaitFor(2). Returns false if the time limit passes
  // first.
  bool WaitFor(size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return done_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can index it while further callbacks
  // append.
  std::vector<Completion> done() {
    std::lock_guard guard(mutex_);
    return done_;
  }
  // Callbacks wait on `gate` until it is set; `entered` is set when one waits.
  void Hold(core::Signal* gate) { gate_ = gate; }
  bool WaitEntered() { return entered_.Wait(kWaitMs); }
  // Runs inside each callback.
  void During(void (*during)(AsyncFile* file, Collector* self)) { during_ = during; }

  // Carries the file handle that ReleaseInside is to release.
  void* extra = nullptr;
  int64_t seen_size = 0;
  // Written by SeekInside before it records its completion. The collector's mutex then orders that
  // write before the test's read, provided the test has waited for the completion.
  bool seek_ok = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Completion> done_;
  // Borrowed, and read by callbacks without the mutex. It must be set before the operation starts
  // and must outlive the callbacks that wait on it.
  core::Signal* gate_ = nullptr;
  core::Signal entered_{false};
  void (*during_)(AsyncFile*, Collector*) = nullptr;
};

class AsyncFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    file_ = AsyncFile_Create();
  }
  // A null file_ means that a callback has already dropped the reference. The release comes before
  // AsyncFile_Remove because that call waits for files that are still open.
  void TearDown() override {
    if (file_ != nullptr) AsyncFile_Release(&file_);
    AsyncFile_Remove();
  }

  test::TempDir dir_;
  AsyncFile* file_ = nullptr;
};

TEST_F(AsyncFileTest, ReadPastTheEndCompletesOnceWithWhatThereIs) {
  const std::string path = dir_ / "data";
  std::string content(5000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(test::WriteFile(path, content));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead));
  Collector collector;
  std::vector<char> buffer(1000, 'x');
  // The file has 5000 bytes, so a read of 1000 at 4600 can deliver 5000 - 4600 = 400. A short read
  // at the end is a success with a smaller count, not an error.
  ASSERT_TRUE(AsyncFile_Read(file_, 4600, buffer.data(), 1000, &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  // Close waits for running callbacks, so a second completion of this read would already be in the
  // list when its size is checked.
  AsyncFile_Close(file_);
  const auto done = collector.done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].bytes, 400);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_EQ(done[0].offset, 4600);
  EXPECT_EQ(done[0].buffer, buffer.data());
  EXPECT_EQ(std::string(buffer.data(), 400), content.substr(4600));
  // The pair is bytes read, then bytes written. The meter counts the 400 bytes that moved, not the
  // 1000 asked for.
  EXPECT_EQ(AsyncFile_GetMeterRW(file_)->GetOverallUsage(), std::make_pair(int64_t{400}, int64_t{0}));
}

TEST_F(AsyncFileTest, ExpectedSizeAnswersWhileAWriteIsPending) {
  const std::string path = dir_ / "grow";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  core::Signal gate(false);
  Collector collector;
  collector.Hold(&gate);
  const std::string bytes(100, 'w');
  ASSERT_TRUE(AsyncFile_Write(file_, 4096, bytes.data(), 100, &collector, Collector::Callback));
  // The closed gate keeps the callback from returning, so the write counts as pending even if its
  // bytes have already reached the disk.
  EXPECT_TRUE(AsyncFile_HasPendingWrites(file_));
  EXPECT_EQ(AsyncFile_GetPendingWrites(file_), 1);
  ASSERT_TRUE(collector.WaitEntered());
  // The disk is not asked while the write is pending.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  // The file on disk has just been cut to zero, so 4196, which is offset 4096 plus 100 bytes, can
  // only come from the size the file object expects.
  EXPECT_EQ(AsyncFile_GetFilesizeBytes(file_), 4196);
  gate.Set(true);
  ASSERT_TRUE(collector.WaitFor(1));
  AsyncFile_Close(file_);
  EXPECT_FALSE(AsyncFile_HasPendingWrites(file_));
  // With no write pending the disk is asked again and the truncation shows. The query also works
  // on a closed file.
  EXPECT_EQ(AsyncFile_GetFilesizeBytes(file_), 0);
}

TEST_F(AsyncFileTest, AppendModeStillWritesAtTheGivenOffset) {
  const std::string path = dir_ / "append";
  ASSERT_TRUE(test::WriteFile(path, "abcdef"));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite | kFileOpenAppend));
  // Append mode places the file position at the end when opening, here after the six existing
  // bytes.
  EXPECT_EQ(AsyncFile_Tell(file_), 6);
  Collector collector;
  // On Linux a descriptor opened with O_APPEND makes positioned writes go to the end whatever
  // their offset, which would give "abcdefXY". The expected "XYcdef" shows that the given offset
  // wins.
  ASSERT_TRUE(AsyncFile_Write(file_, 0, "XY", 2, &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  AsyncFile_Close(file_);
  EXPECT_EQ(collector.done()[0].error, 0);
  EXPECT_EQ(test::ReadFile(path), "XYcdef");
}

TEST_F(AsyncFileTest, WritesCopyTheCallersBytesAtOnce) {
  const std::string path = dir_ / "copy";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenWrite));
  Collector collector;
  char bytes[] = "first";
  ASSERT_TRUE(AsyncFile_Write(file_, 0, bytes, 5, &collector, Collector::Callback));
  // The queued write may not have run yet. If it still pointed at the caller's array, the file
  // could end up with X characters.
  std::memcpy(bytes, "XXXXX", 5);
  ASSERT_TRUE(collector.WaitFor(1));
  AsyncFile_Close(file_);
  EXPECT_EQ(test::ReadFile(path), "first");
  // The completion hands back the caller's own pointer, not the address of the internal copy.
  EXPECT_EQ(collector.done()[0].buffer, bytes);
}

// A held write lands the caller's own bytes (no copy is made) and hands
// the same pointer back; several of them into one file, each at its offset.
TEST_F(AsyncFileTest, HeldWritesLandTheCallersBuffer) {
  const std::string path = dir_ / "held";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  Collector collector;
  std::vector<std::vector<char>> blocks;
  for (char c : {'a', 'b', 'c'}) blocks.emplace_back(70000, c);
  // Writing starts once the outer vector has stopped growing. Since no copy is made, the blocks
  // must stay alive and unchanged until their completions arrive.
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_TRUE(AsyncFile_WriteHeld(file_, int64_t(i * 70000), blocks[i].data(), 70000, &collector,
                                    Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(3));
  AsyncFile_Close(file_);
  std::string expected;
  for (const auto& block : blocks) expected.append(block.begin(), block.end());
  EXPECT_EQ(test::ReadFile(path), expected);
  for (const auto& done : collector.done()) {
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(done.bytes, 70000);
    // Completions may arrive in any order, so the block is found from the offset: 140000 / 70000 =
    // 2 selects the block of 'c'.
    EXPECT_EQ(static_cast<const char*>(done.buffer), blocks[size_t(done.offset / 70000)].data());
  }
}

// A write on the caller's thread has completed, callback and counts alike,
// when the call returns; its failure arrives as a queued one's would.
TEST_F(AsyncFileTest, AWriteHereCompletesInsideTheCall) {
  struct Case {
    const char* name;
    const char* path;  // null: a new file in the folder
    int error;
  };
  // /dev/full is a Linux device that fails writes with ENOSPC, which gives a real disk-full error
  // without filling a disk.
  const Case cases[] = {{"written", nullptr, 0}, {"disk full", "/dev/full", ENOSPC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path != nullptr ? std::string(c.path) : std::string(dir_ / "here");
    AsyncFile* file = AsyncFile_Create();
    ASSERT_TRUE(AsyncFile_Open(file, path.c_str(), kFileOpenWrite));
    Collector collector;
    const std::vector<char> block(70000, 'h');
    ASSERT_TRUE(AsyncFile_WriteHere(file, 5, block.data(), int(block.size()), &collector, Collector::Callback));
    // There is no wait here on purpose: the record must already exist when the call returns.
    const auto done = collector.done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
    EXPECT_EQ(done[0].error, c.error);
    EXPECT_EQ(done[0].buffer, block.data());
    EXPECT_FALSE(AsyncFile_HasPendingOperations(file));
    AsyncFile_Close(file);
    AsyncFile_Release(&file);
    // Only the ordinary file can be checked by reading it back, since /dev/full yields zeros
    // without end.
    if (c.error == 0) {
      EXPECT_EQ(done[0].bytes, 70000);
      // Writing at offset 5 of a new file leaves a gap that reads as five zero bytes, so the file
      // is 70005 bytes long.
      EXPECT_EQ(test::ReadFile(path), std::string(5, '\0') + std::string(block.begin(), block.end()));
    }
  }
}

TEST_F(AsyncFileTest, OpenModes) {
  // One row is the state before, the mode, whether the open succeeds, and the state afterwards.
  struct Case {
    const char* name;
    const char* existing;  // null: no file
    int mode;
    bool opens;
    const char* after;     // content after open and close; null: no file
  };
  const Case cases[] = {
      {"read missing", nullptr, kFileOpenRead, false, nullptr},
      {"read existing", "keep", kFileOpenRead, true, "keep"},
      {"write truncates", "old", kFileOpenWrite, true, ""},
      {"write creates", nullptr, kFileOpenWrite, true, ""},
      {"read-write keeps", "old", kFileOpenRead | kFileOpenWrite, true, "old"},
      {"read-write creates", nullptr, kFileOpenRead | kFileOpenWrite, true, ""},
      {"read-write-append needs the file", nullptr, kFileOpenRead | kFileOpenWrite | kFileOpenAppend, false, nullptr},
      {"read-write-truncate cuts", "old", kFileOpenRead | kFileOpenWrite | kFileOpenTruncate, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own for each case keeps one case's file from deciding the next one's result.
    const std::string path = dir_ / (std::string("mode-") + c.name);
    if (c.existing != nullptr) {
      ASSERT_TRUE(test::WriteFile(path, c.existing));
    }
    EXPECT_EQ(AsyncFile_Open(file_, path.c_str(), c.mode | kFileOpenQuietMissing), c.opens);
    EXPECT_EQ(AsyncFile_IsOpen(file_), c.opens);
    // The flags are kept exactly as passed, even when the open fails.
    EXPECT_EQ(AsyncFile_GetOpenFlags(file_), c.mode | kFileOpenQuietMissing);
    // Both failing rows start without a file, so the error must be one that Platform_ErrorMissing
    // recognises.
    if (!c.opens) {
      EXPECT_TRUE(Platform_ErrorMissing(AsyncFile_GetLastError(file_)));
    }
    // Called after failed opens too, so closing an unopened file has to be harmless. After a
    // successful open it is required, because opening again over a live handle is fatal.
    AsyncFile_Close(file_);
    if (c.after == nullptr) {
      // A refused open must not leave an empty file behind.
      EXPECT_NE(access(path.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(test::ReadFile(path), c.after);
    }
  }
}

TEST_F(AsyncFileTest, OpenRetriesOnlyExistingFilesAHundredMillisecondsApart) {
  // Stands in for the clock, so the retry pauses are counted rather than waited out.
  test::FakeTime time;
  EXPECT_FALSE(AsyncFile_Open(file_, (dir_ / "missing").c_str(), kFileOpenRead));
  // A missing file fails on the first attempt, with no pause.
  EXPECT_EQ(time.SleptMilliseconds(), 0);

  // A directory exists but cannot be opened for writing.
  ASSERT_TRUE(AsyncFile_SetRetries(file_, 3));
  EXPECT_FALSE(AsyncFile_Open(file_, dir_.path().c_str(), kFileOpenWrite | kFileOpenRead));
  EXPECT_EQ(AsyncFile_GetLastError(file_), kPlatformErrnoBase + EISDIR);
  // Three attempts have two pauses between them, and 2 * 100 ms = 200 ms.
  EXPECT_EQ(time.SleptMilliseconds(), 200);
}

TEST_F(AsyncFileTest, WritingIntoAMissingDirectoryCreatesIt) {
  // Neither "a" nor "a/b" exists yet, so more than one directory level has to be made.
  const std::string path = dir_ / "a/b/c.bin";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenWrite));
  EXPECT_EQ(std::string(AsyncFile_GetPath(file_)), path);
  AsyncFile_Close(file_);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST_F(AsyncFileTest, DiskFullArrivesInTheCompletion) {
  ASSERT_TRUE(AsyncFile_Open(file_, "/dev/full", kFileOpenWrite));
  Collector collector;
  // The call returns true because the write was accepted; the failure is reported through the
  // callback.
  ASSERT_TRUE(AsyncFile_Write(file_, 0, "data", 4, &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  AsyncFile_Close(file_);
  EXPECT_EQ(collector.done()[0].error, ENOSPC);
  // The error outlives Close. Failures of reads and writes are stored as plain errno values, while
  // those of open and seek carry kPlatformErrnoBase, so a comparison must use the right form.
  EXPECT_EQ(AsyncFile_GetLastError(file_), ENOSPC);
  EXPECT_TRUE(Platform_ErrorNotEnoughSpace(AsyncFile_GetLastError(file_)));
}

TEST_F(AsyncFileTest, AnInjectedFailureStopsLaterWritesAtOnce) {
  const std::string path = dir_ / "injected";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenWrite));
  test::UnitTest::FileErrors errors;
  errors.entries.push_back({AsyncFile_GetPath(file_), true, kAsyncFileInjectedError, 1});
  // This is a shared static pointer to a local object, so it must be set back to null before
  // errors goes out of scope.
  test::UnitTest::file_errors_ = &errors;
  Collector collector;
  // The injected error changes what is reported, not what is written: "one" reaches the disk
  // although its completion carries the error.
  ASSERT_TRUE(AsyncFile_Write(file_, 0, "one", 3, &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  const auto caller = std::this_thread::get_id();
  // The stored error makes the file refuse this write. The call still returns true and delivers
  // the same error on the calling thread, and "two" is not written.
  ASSERT_TRUE(AsyncFile_Write(file_, 3, "two", 3, &collector, Collector::Callback));
  test::UnitTest::file_errors_ = nullptr;
  const auto done = collector.done();
  ASSERT_EQ(done.size(), 2u);  // the second completed inside the call
  EXPECT_EQ(done[0].error, kAsyncFileInjectedError);
  EXPECT_EQ(done[1].error, kAsyncFileInjectedError);
  EXPECT_EQ(done[1].thread, caller);
  AsyncFile_Close(file_);
  EXPECT_EQ(test::ReadFile(path), "one");
}

TEST_F(AsyncFileTest, UncachedModeMovesTheSameBytes) {
  const std::string path = dir_ / "uncached";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite | kAsyncFileOpenUncached));
  Collector collector;
  const std::string bytes(70000, 'u');
  // Neither offset 10 nor length 70000 is a multiple of 512, so this mode has to cope with
  // unaligned transfers.
  ASSERT_TRUE(AsyncFile_Write(file_, 10, bytes.data(), static_cast<int>(bytes.size()), &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE(AsyncFile_Read(file_, 10, back.data(), static_cast<int>(back.size()), &collector, Collector::Callback));
  // The collector has already counted the write, so the read is the second completion and sits at
  // index 1.
  ASSERT_TRUE(collector.WaitFor(2));
  AsyncFile_Close(file_);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(collector.done()[1].bytes, 70000);
}

TEST_F(AsyncFileTest, SynchronousCallsOnTheOpenFile) {
  const std::string path = dir_ / "sync";
  ASSERT_TRUE(test::WriteFile(path, "0123456789"));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  EXPECT_EQ(AsyncFile_GetFilesizeBytes(file_), 10);
  EXPECT_TRUE(AsyncFile_Seek(file_, 4, 0));
  EXPECT_EQ(AsyncFile_Tell(file_), 4);
  // 7 is not a valid seek origin. The failure is stored with the platform base added, unlike the
  // plain EINVAL of the refused time further down.
  EXPECT_FALSE(AsyncFile_Seek(file_, 0, 7));
  EXPECT_EQ(AsyncFile_GetLastError(file_), kPlatformErrnoBase + EINVAL);

  EXPECT_TRUE(AsyncFile_TruncateAt(file_, 3));
  EXPECT_EQ(AsyncFile_GetFilesizeBytes(file_), 3);

  EXPECT_TRUE(AsyncFile_SetModifiedTime(file_, 1700000000.0));
  EXPECT_DOUBLE_EQ(AsyncFile_GetModifiedTime(file_), 1700000000.0);
  // A negative time is refused and reported as EINVAL.
  EXPECT_FALSE(AsyncFile_SetModifiedTime(file_, -5));
  EXPECT_EQ(AsyncFile_GetLastError(file_), EINVAL);

  int attributes = -1;
  EXPECT_TRUE(AsyncFile_SetAttributes(file_, kFileAttributeReadOnly));
  EXPECT_TRUE(AsyncFile_GetAttributes(file_, &attributes));
  EXPECT_TRUE(attributes & kFileAttributeReadOnly);

  const std::string moved = dir_ / "moved";
  // On POSIX systems a rename depends on permissions of the directory, not of the file, so the
  // read-only attribute set above does not block it. The file object follows to the new path while
  // still open.
  EXPECT_TRUE(AsyncFile_Rename(file_, moved.c_str()));
  EXPECT_EQ(std::string(AsyncFile_GetPath(file_)), moved);
  // The three bytes left by the truncation at 3.
  EXPECT_EQ(test::ReadFile(moved), "012");
  AsyncFile_Close(file_);
  // A closed file has no position, which is reported as -1.
  EXPECT_EQ(AsyncFile_Tell(file_), -1);
}

// Tries the seek while its own operation is still in its callback, then records an arrival. The
// recorded offset, byte count and error are fixed zeros, so tests using it must not check them.
bool SeekInside(AsyncFile* file, void* user, int64_t, void*, int, int) {
  static_cast<Collector*>(user)->seek_ok = AsyncFile_Seek(file, 2, 0);
  return Collector::Callback(file, user, 0, nullptr, 0, 0);
}

// The counterpart of the death case in which another thread seeks during a pending read: the
// callback's own operation does not count against it when it is the only one.
TEST_F(AsyncFileTest, SeekInsideTheCallbackOfTheOnlyOperationIsAllowed) {
  const std::string path = dir_ / "seek";
  ASSERT_TRUE(test::WriteFile(path, "abcdef"));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead));
  Collector collector;
  char buffer[4];
  ASSERT_TRUE(AsyncFile_Read(file_, 0, buffer, 4, &collector, SeekInside));
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_TRUE(collector.seek_ok);
  AsyncFile_Close(file_);
}

// Drops the reference held in extra, then records the completion. Callback passes the file pointer
// on only to the During hook, which must therefore stay unset on collectors used here.
bool ReleaseInside(AsyncFile* file, void* user, int64_t, void*, int, int) {
  auto* collector = static_cast<Collector*>(user);
  auto* handle = static_cast<AsyncFile*>(collector->extra);
  AsyncFile_Release(&handle);
  return Collector::Callback(file, user, 0, nullptr, 0, 0);
}

TEST_F(AsyncFileTest, ACallbackMayReleaseTheLastReference) {
  const std::string path = dir_ / "last";
  ASSERT_TRUE(test::WriteFile(path, "abc"));
  // Counted before the open. Getting back to this number shows that the last release closed the
  // descriptor, although AsyncFile_Close is not called.
  const int before = test::OpenDescriptors();
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead));
  Collector collector;
  collector.extra = file_;
  char buffer[3];
  ASSERT_TRUE(AsyncFile_Read(file_, 0, buffer, 3, &collector, ReleaseInside));
  // Stops TearDown from releasing the same reference a second time.
  file_ = nullptr;  // the callback owns it now
  ASSERT_TRUE(collector.WaitFor(1));
  // The operation's own reference goes right after the callback.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (test::OpenDescriptors() != before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(test::OpenDescriptors(), before);
}

// An operation refused at once completes inside the call; its callback may
// still drop the last reference.
TEST_F(AsyncFileTest, ACallbackOfARefusedOperationMayReleaseTheLastReference) {
  const std::string path = dir_ / "refused";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenWrite));
  test::UnitTest::FileErrors errors;
  errors.entries.push_back({AsyncFile_GetPath(file_), true, kAsyncFileInjectedError, 1});
  test::UnitTest::file_errors_ = &errors;
  // A separate collector for the write that provokes the error, so that refused holds just the
  // completion delivered inside the second call.
  Collector first;
  ASSERT_TRUE(AsyncFile_Write(file_, 0, "one", 3, &first, Collector::Callback));
  ASSERT_TRUE(first.WaitFor(1));
  Collector refused;
  refused.extra = file_;
  // The reference goes away while AsyncFile_Write is still on the stack, so the operation has to
  // keep the file alive until the call has finished with it.
  ASSERT_TRUE(AsyncFile_Write(file_, 3, "two", 3, &refused, ReleaseInside));
  file_ = nullptr;  // released by the callback, inside the call
  test::UnitTest::file_errors_ = nullptr;
  ASSERT_EQ(refused.done().size(), 1u);  // completed inside the call
  EXPECT_EQ(refused.done()[0].thread, std::this_thread::get_id());
}

// Close normally waits for pending operations. Called from the callback of the only one, it must
// not wait for that one, or it would block itself.
bool CloseInside(AsyncFile* file, void* user, int64_t, void*, int, int) {
  AsyncFile_Close(file);
  return Collector::Callback(file, user, 0, nullptr, 0, 0);
}

TEST_F(AsyncFileTest, ACallbackMayCloseItsFile) {
  const std::string path = dir_ / "close-inside";
  ASSERT_TRUE(test::WriteFile(path, "abc"));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead));
  Collector collector;
  char buffer[3];
  ASSERT_TRUE(AsyncFile_Read(file_, 0, buffer, 3, &collector, CloseInside));
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_FALSE(AsyncFile_IsOpen(file_));
}

// Removal waits for open files, but not for ever. When it gives up it leaves the queue running, so
// the still open file stays usable.
TEST_F(AsyncFileTest, RemoveGivesUpOnAnOpenFileAfterTenSeconds) {
  const std::string path = dir_ / "left-open";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenWrite));
  {
    // The ten seconds pass on the fake clock. The scope ends before the late write, which then
    // runs on real time.
    test::FakeTime time;
    AsyncFile_Remove();
    EXPECT_GE(time.SleptMilliseconds(), 10000);
  }
  // The queue stayed up: the file still works.
  Collector collector;
  ASSERT_TRUE(AsyncFile_Write(file_, 0, "late", 4, &collector, Collector::Callback));
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(collector.done()[0].error, 0);
  AsyncFile_Close(file_);
}

// An open file whose one operation (a write or a read) stays pending in its callback.
void BlockedCallbackFile(const char* path, bool write, core::Signal* gate, Collector* collector, AsyncFile** file) {
  AsyncFile_Init();
  *file = AsyncFile_Create();
  AsyncFile_Open(*file, path, kFileOpenRead | kFileOpenWrite);
  collector->Hold(gate);
  // Static because the operation is still pending when this function returns and may still refer
  // to the buffer.
  static char buffer[8];
  if (write) {
    AsyncFile_Write(*file, 0, buffer, 8, collector, Collector::Callback);
  } else {
    AsyncFile_Read(*file, 0, buffer, 8, collector, Collector::Callback);
  }
  // On return the callback is blocked, so the operation stays pending until the caller opens the
  // gate. The death cases leave it closed.
  collector->WaitEntered();
}

TEST(AsyncFileDeathTest, BrokenPreconditionsAreFatal) {
  test::TempDir dir;
  // Static so that the lambdas below can use it without capturing anything.
  static std::string path;
  path = dir / "death";
  ASSERT_TRUE(test::WriteFile(path, "abcdefgh"));
  // Each entry pairs a body that must die with a pattern for the message it dies with.
  test::ExpectDeaths({
      {[] {
         AsyncFile_Init();
         AsyncFile_Init();
       },
       "Assertion failed \\(!g_async_file.dispatch_queue\\) AsyncFile already initialized"},
      {[] {
         core::Signal gate(false);
         Collector collector;
         AsyncFile* file = nullptr;
         BlockedCallbackFile(path.c_str(), false, &gate, &collector, &file);
         // The seek comes from a thread that is not running the callback, so the pending read
         // makes it fatal, unlike the seek made by SeekInside.
         std::thread([file] { AsyncFile_Seek(file, 0, 0); }).join();
       },
       "Assertion failed \\(!self->HasPendingOperations\\(\\)\\) Not allowed while asynchronous read/write "
       "operations are active."},
      {[] {
         core::Signal gate(false);
         Collector collector;
         AsyncFile* file = nullptr;
         // The operation has to be a write here: setting the time checks for pending writes, so a
         // pending read would not trigger this message.
         BlockedCallbackFile(path.c_str(), true, &gate, &collector, &file);
         std::thread([file] { AsyncFile_SetModifiedTime(file, 1); }).join();
       },
       "Assertion failed \\(!self->HasPendingWrites\\(\\)\\) Not allowed while"},
      {[] {
         AsyncFile* file = AsyncFile_Create();
         char buffer[1];
         AsyncFile_Read(file, 0, buffer, 1, nullptr, nullptr);
       },
       "Assertion failed \\(self->handle != -1\\) Attempted to use an invalid handle"},
      {[] {
         AsyncFile* file = AsyncFile_Create();
         AsyncFile_Open(file, path.c_str(), kFileOpenRead);
         AsyncFile_Open(file, path.c_str(), kFileOpenRead);
       },
       "Assertion failed \\(self->handle == -1\\) Previous file \\[.*death\\] must be closed before opening"},
      {[] {
         AsyncFile* file = AsyncFile_Create();
         // Sharing alone names neither reading nor writing, so the mode is rejected. The message
         // prints the flag's value, 32.
         AsyncFile_Open(file, path.c_str(), kFileOpenShare);
       },
       "Unknown mode \\[32\\]"},
      {[] {
         AsyncFile* file = AsyncFile_Create();
         // The file must be open, or the invalid-handle check would fire before the null buffer is
         // looked at.
         AsyncFile_Open(file, path.c_str(), kFileOpenRead);
         AsyncFile_Read(file, 0, nullptr, 1, nullptr, nullptr);
       },
       "Pointer is NULL"},
  });
}

// Gives a byte that depends on both the block and the place within it, so a misplaced or torn
// block shows up. Pattern(9, 5) is 9 * 31 + 5 = 284, which is 28 after masking.
char Pattern(int index, int byte) { return static_cast<char>((index * 31 + byte) & 0xff); }

TEST_F(AsyncFileTest, ConcurrencyThousandWritesAtDistinctOffsets) {
  const std::string path = dir_ / "many";
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  constexpr int kWrites = 1000;
  constexpr int kSize = 16;
  Collector collector;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t, &collector] {
      // Thread t takes t, t + 4, t + 8 and so on, 250 blocks for each thread, so no two threads
      // write the same offset.
      for (int i = t; i < kWrites; i += 4) {
        // This stack array is reused as soon as the call returns, which is allowed because
        // AsyncFile_Write copies the bytes at once.
        char block[kSize];
        for (int b = 0; b < kSize; ++b) block[b] = Pattern(i, b);
        AsyncFile_Write(file_, int64_t{i} * kSize, block, kSize, &collector, Collector::Callback);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(collector.WaitFor(kWrites));
  AsyncFile_Close(file_);
  EXPECT_EQ(AsyncFile_GetPendingWrites(file_), 0);
  const std::string content = test::ReadFile(path);
  ASSERT_EQ(content.size(), size_t{kWrites} * kSize);
  for (int i = 0; i < kWrites; ++i)
    for (int b = 0; b < kSize; ++b) ASSERT_EQ(content[i * kSize + b], Pattern(i, b)) << i << ":" << b;
  // The meter must not lose updates from concurrent writes: 1000 * 16 = 16000 bytes.
  EXPECT_EQ(AsyncFile_GetMeterRW(file_)->GetOverallUsage().second, kWrites * kSize);
  for (const Completion& done : collector.done()) EXPECT_EQ(done.error, 0);
}

TEST_F(AsyncFileTest, ConcurrencyCloseWaitsWhileARacingReadGetsEbadf) {
  const std::string path = dir_ / "closing";
  ASSERT_TRUE(test::WriteFile(path, "abcdefgh"));
  ASSERT_TRUE(AsyncFile_Open(file_, path.c_str(), kFileOpenRead));
  core::Signal gate(false);
  Collector held;
  held.Hold(&gate);
  char buffer[8];
  ASSERT_TRUE(AsyncFile_Read(file_, 0, buffer, 8, &held, Collector::Callback));
  // From here the read is known to be pending in its callback, so the Close below has something to
  // wait for.
  ASSERT_TRUE(held.WaitEntered());

  std::atomic<bool> closed{false};
  std::thread closer([this, &closed] {
    AsyncFile_Close(file_);
    closed = true;
  });
  // Reads queued before Close marks the file complete normally; once it is
  // closing they complete at once on this thread with EBADF.
  Collector racing;
  int refused = 0;
  char other[8];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // One read per round, waited for before the next, so queued equals the total completions
  // expected. The loop ends when a read is refused or the time limit passes.
  for (size_t queued = 1; refused == 0 && std::chrono::steady_clock::now() < deadline; ++queued) {
    ASSERT_TRUE(AsyncFile_Read(file_, 0, other, 8, &racing, Collector::Callback));
    // The held callback still blocks its thread, so a read accepted before closing starts needs
    // another thread to complete on.
    ASSERT_TRUE(racing.WaitFor(queued));
    const Completion last = racing.done().back();
    if (last.error == EBADF) {
      EXPECT_EQ(last.thread, std::this_thread::get_id());
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(closed.load());  // still waiting for the held read
  // The gate must open before the join: Close waits for the held read, so the closer thread could
  // not finish otherwise.
  gate.Set(true);
  closer.join();
  EXPECT_FALSE(AsyncFile_IsOpen(file_));
  EXPECT_EQ(held.done()[0].error, 0);
}

}  // namespace

namespace {

// A copy at matching offsets: each read's completion queues the write of its
// bytes into the second file.
struct OffsetCopy {
  // The collector counts completed writes into the target; reads are not recorded.
  AsyncFile* target;
  Collector written;
};

// Writes the byte count actually read, which keeps a short last chunk short. A failed read queues
// no write, so the test's wait for all the writes would time out.
bool WriteWhatWasRead(AsyncFile*, void* user, int64_t offset, void* buffer, int bytes, int error) {
  auto* copy = static_cast<OffsetCopy*>(user);
  if (error == 0) AsyncFile_Write(copy->target, offset, buffer, bytes, &copy->written, Collector::Callback);
  return true;
}

TEST_F(AsyncFileTest, ConcurrencyOffsetCopyThroughCallbacks) {
  const std::string source = dir_ / "source";
  const std::string target = dir_ / "target";
  constexpr int kChunk = 64 * 1024;
  constexpr int kChunks = 40;
  // Ends 1000 bytes short of 40 full chunks, so the last read returns 65536 - 1000 = 64536 bytes.
  std::string content(static_cast<size_t>(kChunk) * kChunks - 1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 7);
  ASSERT_TRUE(test::WriteFile(source, content));
  ASSERT_TRUE(AsyncFile_Open(file_, source.c_str(), kFileOpenRead));
  OffsetCopy copy{AsyncFile_Create(), {}};
  ASSERT_TRUE(AsyncFile_Open(copy.target, target.c_str(), kFileOpenWrite | kAsyncFileOpenUncached));
  // One buffer per chunk, because many reads can be in flight at once and each needs its own
  // memory until its callback has run.
  std::vector<std::vector<char>> buffers(kChunks, std::vector<char>(kChunk));
  for (int i = 0; i < kChunks; ++i)
    ASSERT_TRUE(AsyncFile_Read(file_, int64_t{i} * kChunk, buffers[i].data(), kChunk, &copy, WriteWhatWasRead));
  // Waiting for the 40 writes covers the reads as well, since a write is queued from its read's
  // completion. Closing the target earlier could refuse late writes.
  ASSERT_TRUE(copy.written.WaitFor(kChunks));
  AsyncFile_Close(file_);
  AsyncFile_Close(copy.target);
  EXPECT_EQ(test::ReadFile(target), content);
  // Both meters must show the true length, 2620440 bytes, not 40 full chunks.
  EXPECT_EQ(AsyncFile_GetMeterRW(file_)->GetOverallUsage().first, static_cast<int64_t>(content.size()));
  EXPECT_EQ(AsyncFile_GetMeterRW(copy.target)->GetOverallUsage().second, static_cast<int64_t>(content.size()));
  // The fixture knows nothing of this second file, so the test has to release it itself.
  AsyncFile_Release(&copy.target);
}

}  // namespace
