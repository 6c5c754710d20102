/*
 * Runs HashFile over real files and compares its digests with those of command-line tools. A run
 * is set up with an algorithm and a path, started, and then advanced by repeated HashFile_Process
 * calls until completion is reported. Plain handles report through a callback that fills an
 * Outcome, while interop handles send notifications that must be delivered before they can be
 * inspected. Other cases cover refused starts, a file cut during a run, reset, and reuse of a
 * handle.
 */
#include "core/crypto/hashfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/core/process/notification_log.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Counts the calls instead of keeping a flag, so that a completion reported twice shows up as a
// failure.
struct Outcome {
  int calls = 0;
  bool success = false;
};

void Record(HashFile*, void* user, bool success) {
  auto* outcome = static_cast<Outcome*>(user);
  ++outcome->calls;
  outcome->success = success;
}

// The number of HashFile_Process calls a run took to complete.
int Drive(HashFile* hasher, const Outcome& outcome) {
  int steps = 0;
  // Returns 0 when the run already completed inside HashFile_Start. The cap turns a run that never
  // completes into a failed check instead of a hanging test.
  while (outcome.calls == 0 && steps < 100000) {
    HashFile_Process(hasher);
    ++steps;
  }
  return steps;
}

class HashFileTest : public ::testing::Test {
 protected:
  // The callback keeps the address of outcome_, so tests must clear that member by assignment and
  // not swap in another object. The destructor body releases the hasher while outcome_ still
  // exists.
  HashFileTest() : hasher_(HashFile_Create()) { HashFile_SetCompleteCallback(hasher_, &outcome_, Record); }
  ~HashFileTest() override { HashFile_Release(&hasher_); }

  // The digest of the file with the named algorithm, and the steps it took.
  std::string Digest(const std::string& path, const char* algorithm, int* steps = nullptr) {
    // Cleared before the start, because HashFile_Start may itself report completion and that call
    // must be counted.
    outcome_ = Outcome{};
    HashFile_SetInterfaceInterop(hasher_, algorithm);
    HashFile_SetPath(hasher_, path.c_str());
    EXPECT_TRUE(HashFile_Start(hasher_));
    const int taken = Drive(hasher_, outcome_);
    if (steps != nullptr) *steps = taken;
    EXPECT_EQ(outcome_.calls, 1);
    EXPECT_TRUE(outcome_.success);
    // The return type copies the text, so the result survives later runs on the same handle.
    return HashFile_GetString(hasher_);
  }

  test::TempDir dir_;
  HashFile* hasher_;
  Outcome outcome_;
};

// First word of a peer's output line.
std::string FirstWord(const std::optional<std::string>& text) {
  if (!text.has_value()) return "";
  return text->substr(0, text->find_first_of(" \n"));
}

TEST_F(HashFileTest, DigestsMatchThePeerToolsAtBlockBoundaries) {
  if (!test::HaveProgram("sha256sum") || !test::HaveProgram("openssl") || !test::HaveProgram("python3"))
    GTEST_SKIP() << "peer tools missing";
  // Each step reads up to 65536 bytes. 65537 bytes need 2 steps, and 200000 need 4, because three
  // blocks cover 196608 and leave 3392. An exact multiple such as 1 << 20 takes 16 steps with no
  // extra empty read, while an empty file still needs one step to complete.
  const struct {
    size_t size;
    int steps;
  } cases[] = {{0, 1}, {1, 1}, {65536, 1}, {65537, 2}, {200000, 4}, {1 << 20, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = test::WriteBytes(dir_, "f" + std::to_string(c.size), test::RandomBytes(c.size, 7));
    int steps = 0;
    EXPECT_EQ(Digest(path, "SHA256", &steps), FirstWord(test::RunCommand("sha256sum '" + path + "'")));
    EXPECT_EQ(steps, c.steps);
    // The counters keep their final values after completion, so they can be checked once the run
    // is over.
    EXPECT_EQ(HashFile_GetBytesLeft(hasher_), 0);
    EXPECT_EQ(HashFile_GetBytesRead(hasher_), static_cast<int64_t>(c.size));
    EXPECT_EQ(HashFile_GetFileSize(hasher_), static_cast<int64_t>(c.size));
    EXPECT_EQ(Digest(path, "md5"), FirstWord(test::RunCommand("md5sum '" + path + "'")));
    const std::optional<std::string> sha512 = test::RunCommand("openssl dgst -sha512 -r '" + path + "'");
    EXPECT_EQ(Digest(path, "SHA512"), FirstWord(sha512));
    const std::optional<std::string> crc = test::RunCommand(
        "python3 -c \"import sys,zlib;print('%08x' % zlib.crc32(open(sys.argv[1],'rb').read()))\" '" + path + "'");
    EXPECT_EQ(Digest(path, "CRC"), FirstWord(crc));
  }
}

TEST_F(HashFileTest, ASecondRunOnTheSameHandleStartsAFreshDigest) {
  const std::string a = test::WriteBytes(dir_, "a", test::RandomBytes(70000, 1));
  const std::string b = test::WriteBytes(dir_, "b", test::RandomBytes(10, 2));
  const std::string first = Digest(a, "SHA256");
  // The same length and seed give the same bytes again, so the expected digest needs no saved copy
  // of the file's content.
  EXPECT_EQ(Digest(b, "SHA256"), Hash_QuickString(&kSHA256HashInterface, test::RandomBytes(10, 2).data(), 10));
  // Without changing the algorithm or resetting: the same file, the same digest.
  outcome_ = Outcome{};
  HashFile_SetPath(hasher_, a.c_str());
  ASSERT_TRUE(HashFile_Start(hasher_));
  Drive(hasher_, outcome_);
  EXPECT_EQ(HashFile_GetString(hasher_), first);
  // The digest text stays readable after completion, also twice.
  EXPECT_EQ(HashFile_GetString(hasher_), first);
}

// In each case completion is reported once, as a failure, without any HashFile_Process call. The
// return value alone is not enough to detect this: an empty path makes HashFile_Start return true.
// An error code is set for a path that cannot be used, but not for an empty path or a missing
// algorithm.
TEST_F(HashFileTest, StartRefusals) {
  const std::string file = test::WriteBytes(dir_, "f", test::RandomBytes(100, 3));
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* algorithm;
    std::string path;
    bool start_result;
    bool error_set;
  } cases[] = {
      {"empty path", "SHA256", "", true, false},
      {"missing file", "SHA256", dir_ / "missing", false, true},
      {"directory", "SHA256", dir_.path(), false, true},
      // Opening a FIFO for reading would block until a writer comes.
      {"fifo", "SHA256", fifo, false, true},
      {"no algorithm", nullptr, file, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HashFile* hasher = HashFile_Create();
    Outcome outcome;
    HashFile_SetCompleteCallback(hasher, &outcome, Record);
    if (c.algorithm != nullptr) HashFile_SetInterfaceInterop(hasher, c.algorithm);
    HashFile_SetPath(hasher, c.path.c_str());
    EXPECT_EQ(HashFile_Start(hasher), c.start_result);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(HashFile_GetLastError(hasher) != 0, c.error_set);
    EXPECT_STREQ(HashFile_GetString(hasher), "");
    // A refused start leaves no run behind, so there is nothing to process.
    EXPECT_FALSE(HashFile_Process(hasher));
    HashFile_Release(&hasher);
  }
}

TEST_F(HashFileTest, UnknownAlgorithmNameIsRefused) {
  EXPECT_FALSE(HashFile_SetInterfaceInterop(hasher_, "SHA-256"));
  EXPECT_TRUE(HashFile_SetInterfaceInterop(hasher_, "sha1"));
}

TEST_F(HashFileTest, ProcessBeforeStartDoesNothing) {
  EXPECT_FALSE(HashFile_Process(hasher_));
  EXPECT_EQ(outcome_.calls, 0);
}

TEST_F(HashFileTest, StartWhileRunningChangesNothing) {
  const std::string path = test::WriteBytes(dir_, "f", test::RandomBytes(200000, 4));
  HashFile_SetInterfaceInterop(hasher_, "SHA256");
  HashFile_SetPath(hasher_, path.c_str());
  ASSERT_TRUE(HashFile_Start(hasher_));
  HashFile_Process(hasher_);
  // Starting again during a run succeeds but must not rewind. One block was read, so the count
  // stays at 65536, and the final digest still covers the file once.
  EXPECT_TRUE(HashFile_Start(hasher_));
  EXPECT_EQ(HashFile_GetBytesRead(hasher_), 65536);
  Drive(hasher_, outcome_);
  EXPECT_TRUE(outcome_.success);
  EXPECT_EQ(HashFile_GetString(hasher_), FirstWord(test::RunCommand("sha256sum '" + path + "'")));
}

TEST_F(HashFileTest, AFileCutMidRunCompletesWithFailure) {
  const std::string path = test::WriteBytes(dir_, "f", test::RandomBytes(300000, 5));
  HashFile_SetInterfaceInterop(hasher_, "SHA256");
  HashFile_SetPath(hasher_, path.c_str());
  ASSERT_TRUE(HashFile_Start(hasher_));
  HashFile_Process(hasher_);
  // One block of 65536 bytes is already read, so 34464 of the expected 234464 bytes remain. The
  // run must report failure instead of giving the digest of a shorter file, and within four more
  // steps, which is what the uncut file would have needed.
  ASSERT_EQ(truncate(path.c_str(), 100000), 0);
  EXPECT_LT(Drive(hasher_, outcome_), 5);
  EXPECT_EQ(outcome_.calls, 1);
  EXPECT_FALSE(outcome_.success);
  EXPECT_STREQ(HashFile_GetString(hasher_), "");
  EXPECT_FALSE(HashFile_IsRunning(hasher_));
}

TEST_F(HashFileTest, ResetClosesAndClears) {
  const std::string path = test::WriteBytes(dir_, "f", test::RandomBytes(100000, 6));
  Digest(path, "SHA256");
  HashFile_SetPath(hasher_, path.c_str());
  // The completed run above counted one call. Clearing it lets the last check show that a reset
  // abandons a run without reporting completion.
  outcome_ = Outcome{};
  ASSERT_TRUE(HashFile_Start(hasher_));
  HashFile_Reset(hasher_);
  EXPECT_FALSE(HashFile_IsRunning(hasher_));
  EXPECT_STREQ(HashFile_GetPath(hasher_), "");
  EXPECT_STREQ(HashFile_GetString(hasher_), "");
  EXPECT_EQ(outcome_.calls, 0);
}

// Script instances report by notifications instead of the callback.
class HashFileInteropTest : public ::testing::Test {
 protected:
  // The log is built with the fixture, before a test starts a hasher, so the "Start" notice is not
  // missed.
  HashFileInteropTest() : log_("HashFile", {"Start", "Complete"}) {}
  // Processes notifications until none is left. Checks on the log have to come after this.
  void Deliver() {
    while (NotificationCenter_Process()) {
    }
  }
  test::TempDir dir_;
  test::NotificationLog log_;
};

TEST_F(HashFileInteropTest, NotifiesStartAndCompleteWithTheDigest) {
  const std::string path = test::WriteBytes(dir_, "f", test::RandomBytes(70000, 8));
  HashFile* hasher = HashFile_CreateInterop();
  ASSERT_EQ(strlen(HashFile_GetInstanceId(hasher)), 32u);
  HashFile_SetInterfaceInterop(hasher, "SHA256");
  HashFile_SetPath(hasher, path.c_str());
  ASSERT_TRUE(HashFile_Start(hasher));
  // There is no callback to watch here, so the loop ends when the hasher stops running or a step
  // fails.
  while (HashFile_Process(hasher) && HashFile_IsRunning(hasher)) {
  }
  Deliver();
  ASSERT_EQ(log_.Events(), "Start Complete");
  const test::Notice& complete = log_.notices().back();
  EXPECT_EQ(complete.sender, HashFile_GetInstanceId(hasher));
  EXPECT_EQ(Dictionary_GetStringByKey(complete.payload, "digest").value_or(""),
            FirstWord(test::RunCommand("sha256sum '" + path + "'")));
  EXPECT_EQ(Dictionary_GetBooleanByKey(complete.payload, "successful"), std::optional<bool>(true));
  // Read after "Complete" was delivered: still the digest.
  EXPECT_EQ(HashFile_GetString(hasher), Dictionary_GetStringByKey(complete.payload, "digest").value_or("-"));
  HashFile_Release(&hasher);
}

TEST_F(HashFileInteropTest, EmptyPathCompletesUnsuccessfully) {
  HashFile* hasher = HashFile_CreateInterop();
  HashFile_SetInterfaceInterop(hasher, "SHA256");
  EXPECT_TRUE(HashFile_Start(hasher));
  Deliver();
  // With no path set there is no "Start" notice, only the failed completion.
  ASSERT_EQ(log_.Events(), "Complete");
  // The fallback "-" tells a missing digest entry from one that is present but empty, which is
  // what is expected.
  EXPECT_EQ(Dictionary_GetStringByKey(log_.notices()[0].payload, "digest").value_or("-"), "");
  EXPECT_EQ(Dictionary_GetBooleanByKey(log_.notices()[0].payload, "successful"), std::optional<bool>(false));
  HashFile_Release(&hasher);
}

using HashFileDeathTest = HashFileTest;

TEST_F(HashFileDeathTest, FatalChecks) {
  EXPECT_DEATH(HashFile_Start(nullptr), "Pointer is NULL");
  // The fixture's constructor has already registered a callback. A second registration stops the
  // process, even with the same function.
  EXPECT_DEATH(HashFile_SetCompleteCallback(hasher_, nullptr, Record), "Complete callback already set");
}

}  // namespace
