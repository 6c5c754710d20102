/*
 * Exercises the Pipe interface end to end: settings, transfers through unnamed pipes, the FIFO
 * behind a named one, and the directory those FIFOs live in. Each test gets a fresh pipe, a
 * temporary directory and a log observing the pipe's Read event. Bytes written to the pipe reach
 * the log only when the test calls Pipe_Process, so tests step it by hand. File system tests
 * compare what appears on disk, or stays untouched, under the temporary directory.
 */
#include "core/process/pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/platform/platform-dirs.h"
#include "core/text/base64.h"
#include "tests/core/process/launch_support.h"
#include "tests/core/process/notification_log.h"
#include "tests/support/death_cases.h"

namespace {

// Members are built in declaration order, so the directory and the observer exist before the pipe.
// The destructor body releases the pipe while both are still alive.
class PipeTest : public ::testing::Test {
 protected:
  PipeTest() : scope_(false, false), log_("Pipe", {"Read"}) {}
  ~PipeTest() override {
    // Several tests release the pipe themselves through this same pointer; the null check keeps it
    // from being released twice.
    if (pipe_ != nullptr) Pipe_Release(&pipe_);
  }
  // Per-user directory, named by effective user id, where named pipes are expected unless
  // something was planted there.
  std::string Own() const { return scope_.dir() / ("tarnex-" + std::to_string(geteuid())); }

  test::LaunchScope scope_;
  test::NotificationLog log_;
  Pipe* pipe_ = Pipe_Create();
};

TEST_F(PipeTest, SettingsKeepTheirLimits) {
  EXPECT_TRUE(Pipe_GetIsIn(pipe_));
  EXPECT_FALSE(Pipe_GetOpenExisting(pipe_));
  EXPECT_FALSE(Pipe_IsOpen(pipe_));
  // An overlong name is accepted but cut: of 400 letters, the first kPipeNameMax remain.
  EXPECT_TRUE(Pipe_SetName(pipe_, std::string(400, 'n').c_str()));
  EXPECT_EQ(std::string(Pipe_GetName(pipe_)), std::string(kPipeNameMax, 'n'));
  EXPECT_TRUE(Pipe_SetBufferSize(pipe_, 512));
  for (const int size : {0, -1}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(Pipe_SetBufferSize(pipe_, size));
    EXPECT_EQ(Pipe_GetBufferSize(pipe_), 512);
  }
  EXPECT_TRUE(Pipe_ValidHandle(pipe_));
  EXPECT_FALSE(Pipe_ValidHandle(nullptr));
  void* dictionary = Dictionary_Create();
  // A live object of another class must fail too, so a null check alone would not do.
  EXPECT_FALSE(Pipe_ValidHandle(dictionary));
  Dictionary_Release(&dictionary);
  // Closed pipes refuse transfers.
  char buffer[4];
  EXPECT_EQ(Pipe_Read(pipe_, buffer, sizeof buffer), -1);
  EXPECT_EQ(Pipe_Write(pipe_, "x", 1), -1);
}

TEST_F(PipeTest, WaitingBytesArriveInBlocksOfAtMost4096) {
  ASSERT_TRUE(Pipe_Open(pipe_));
  std::vector<uint8_t> bytes(10000);
  // The values wrap modulo 256 and include zeros (index 0, 256 and so on), so treating the data as
  // C text would lose bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(Pipe_Write(pipe_, bytes.data(), static_cast<int>(bytes.size())), 10000);
  // 10000 bytes make blocks of 4096, 4096 and 1808; the fourth step finds nothing waiting and must
  // not add an event.
  for (int step = 0; step < 4; ++step) Pipe_Process(pipe_);

  ASSERT_EQ(log_.Events(), "Read Read Read");
  std::vector<uint8_t> received;
  std::vector<size_t> sizes;
  for (const test::Notice& notice : log_.notices()) {
    EXPECT_EQ(notice.sender, Pipe_GetInstanceId(pipe_));
    // The payload carries the block as base64 text. A missing key decodes as an empty block and
    // fails the size comparison below.
    const std::vector<uint8_t> block =
        core::Base64::Decode(Dictionary_GetStringByKey(notice.payload, "buffer").value_or(""), false);
    sizes.push_back(block.size());
    received.insert(received.end(), block.begin(), block.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(received, bytes);
  // The count covers both directions: 10000 written plus 10000 read.
  EXPECT_EQ(Pipe_GetBytesTransferred(pipe_), 20000);

  // Opening again starts afresh.
  ASSERT_TRUE(Pipe_Open(pipe_));
  EXPECT_EQ(Pipe_GetBytesTransferred(pipe_), 0);
}

TEST_F(PipeTest, AWritingSideNeverReads) {
  Pipe_SetIsIn(pipe_, false);
  ASSERT_TRUE(Pipe_Open(pipe_));
  ASSERT_EQ(Pipe_Write(pipe_, "abc", 3), 3);
  Pipe_Process(pipe_);
  EXPECT_EQ(log_.Events(), "");
}

TEST_F(PipeTest, ReadStoresANulAfterAShortRead) {
  ASSERT_TRUE(Pipe_Open(pipe_));
  char buffer[8];
  // The filler makes the terminator visible: buffer[2] stays 'x' unless the two-byte read stores a
  // NUL there.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Pipe_Read(pipe_, buffer, sizeof buffer), 0);  // nothing waits: no blocking
  ASSERT_EQ(Pipe_Write(pipe_, "ab", 2), 2);
  EXPECT_EQ(Pipe_Read(pipe_, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "ab");
}

TEST_F(PipeTest, NamedPipeIsAFifoInThePrivateDirectory) {
  Pipe_SetName(pipe_, "stream");
  ASSERT_TRUE(Pipe_Open(pipe_));
  const std::string path = Own() + "/stream";
  // lstat does not follow links, so a symlink to a FIFO would not pass.
  struct stat status;
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(Own().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  Pipe_Release(&pipe_);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PipeTest, NamesThatLeaveThePipeDirectoryAreRefused) {
  // Seen from the pipe directory, "../x" is exactly this file, so its content shows whether a
  // refused open or the release touched it.
  const std::string outside = scope_.dir() / "x";
  ASSERT_TRUE(test::WriteFile(outside, "keep"));
  for (const char* name : {"../x", "a/b", ".", "..", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    Pipe_SetName(pipe_, name);
    EXPECT_FALSE(Pipe_Open(pipe_));
    EXPECT_FALSE(Pipe_IsOpen(pipe_));
  }
  Pipe_Release(&pipe_);
  EXPECT_EQ(test::ReadFile(outside), "keep");
}

TEST_F(PipeTest, AFileInTheWayIsNeverReplacedOrDeleted) {
  // Called for its side effect: the directory must exist before a file can be planted in it.
  Platform_GetPipeDirectory();
  const std::string planted = Own() + "/stream";
  ASSERT_TRUE(test::WriteFile(planted, "keep"));
  Pipe_SetName(pipe_, "stream");
  EXPECT_FALSE(Pipe_Open(pipe_));
  Pipe_Release(&pipe_);
  EXPECT_EQ(test::ReadFile(planted), "keep");
}

TEST_F(PipeTest, APathTooLongForTheRecordIsRefusedNotCut) {
  Pipe_SetName(pipe_, std::string(kPipeNameMax, 'p').c_str());
  EXPECT_FALSE(Pipe_Open(pipe_));
  // Looks for a FIFO made under a shortened, 200-letter name.
  EXPECT_FALSE(std::filesystem::exists(Own() + "/" + std::string(kPipeNameMax, 'p').substr(0, 200)));
}

TEST_F(PipeTest, APlantedOrOpenPipeDirectoryIsNotUsed) {
  const std::string elsewhere = scope_.dir() / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  struct Case {
    const char* what;
    void (*plant)(const std::string& own, const std::string& elsewhere);
  } const cases[] = {
      {"symlink", [](const std::string& own, const std::string& target) { symlink(target.c_str(), own.c_str()); }},
      {"open mode",
       [](const std::string& own, const std::string&) {
         mkdir(own.c_str(), 0700);
         // The umask can narrow the mode given to mkdir but not chmod's, so this makes it exactly
         // 0777.
         chmod(own.c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case; for a symlink this removes the link and leaves its target.
    std::filesystem::remove_all(Own());
    c.plant(Own(), elsewhere);
    const std::string directory = Platform_GetPipeDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory, Own() + "/");
    // rfind with position 0 tests for a prefix: the substitute directory must still lie under the
    // temporary one.
    EXPECT_EQ(directory.rfind(scope_.dir().path(), 0), 0u);
    struct stat status;
    ASSERT_EQ(lstat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    Pipe_SetName(pipe_, "stream");
    ASSERT_TRUE(Pipe_Open(pipe_));
    // A pipe opened through the planted symlink would have left its FIFO here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    Pipe_Open(pipe_);
  }
}

using PipeDeathTest = PipeTest;

// The lambdas capture nothing, so they create their own objects instead of using the fixture's
// pipe. The cast from void* compiles unchecked, which leaves the class mismatch to be caught at
// run time.
TEST_F(PipeDeathTest, NullAndForeignHandlesAreFatal) {
  test::ExpectDeaths({
      {[] { Pipe_SetName(nullptr, "x"); }, "Pointer is NULL"},
      {[] {
         Pipe* pipe = Pipe_Create();
         Pipe_SetName(pipe, nullptr);
       },
       "Pointer is NULL"},
      {[] {
         void* dictionary = Dictionary_Create();
         Pipe_Open(static_cast<Pipe*>(dictionary));
       },
       "Class mismatch pointer .* expected 0xd37c58a8"},
  });
}

}  // namespace
