/*
 * Drives pipes through their whole life: anonymous pairs, named FIFOs, an anonymous pipe turned
 * into a FIFO, and ends replaced by a duplicate. An anonymous pipe has two descriptors, while a
 * named one keeps the same descriptor in both places, and -1 marks an end that is gone. The tests
 * read these fields directly and ask the kernel for flags and file modes. Several tests close an
 * end themselves, and must then store -1 before they close the pipe. The FIFO tests also watch the
 * directory, because closing a named pipe deletes its file.
 */
#include "core/platform/platform-pipe.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawn needs it to hand on the environment.
extern char** environ;

namespace {

// O_NONBLOCK belongs to the open file and is shared by its duplicates, hence F_GETFL.
// Close-on-exec belongs to one descriptor, hence F_GETFD in the next function.
bool IsNonBlocking(int descriptor) { return fcntl(descriptor, F_GETFL) & O_NONBLOCK; }
bool IsCloseOnExec(int descriptor) { return fcntl(descriptor, F_GETFD) & FD_CLOEXEC; }

// Reads everything up to end of data, waiting with poll when the pipe is
// empty.
std::string ReadAll(PlatformPipe* pipe) {
  std::string text;
  for (;;) {
    char buffer[64];
    int count = -1;
    // Failures come back as part of the text, so the caller's comparison fails and shows what
    // happened.
    if (!Platform_PipeRead(pipe, buffer, sizeof buffer, &count)) return text + "<error>";
    if (count > 0) {
      text.append(buffer, count);
      continue;
    }
    // A count of 0 means either no data yet or end of data, and poll tells them apart. While bytes
    // remain, POLLIN is set even after the writer has gone, so nothing is lost at a hang-up.
    struct pollfd ready = {pipe->descriptors[0], POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return text + "<timeout>";
    if (!(ready.revents & POLLIN)) return text;  // hang-up with nothing left
  }
}

// googletest builds a new fixture object for each test, so every test has a directory object of
// its own for its FIFOs.
class PlatformPipeTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_ / name; }

  test::TempDir dir_;
};

TEST_F(PlatformPipeTest, AnonymousReadSideDoesNotBlock) {
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 4096, kPlatformPipeRead));
  EXPECT_EQ(pipe->tag, kPlatformPipeTag);
  EXPECT_STREQ(pipe->name, "");
  EXPECT_EQ(pipe->buffer_size, 4096);
  EXPECT_TRUE(IsNonBlocking(pipe->descriptors[0]));
  EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[0]));
  EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[1]));

  // The pipe is empty and its writing end is open, so a blocking read would hang here. True with a
  // count of 0 is the answer for "nothing yet".
  char buffer[8];
  int count = -1;
  EXPECT_TRUE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  EXPECT_EQ(count, 0);

  ASSERT_TRUE(Platform_PipeWrite(pipe, "abc", 3, &count));
  EXPECT_EQ(count, 3);
  ASSERT_TRUE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "abc");

  EXPECT_TRUE(Platform_PipeClose(&pipe));
  EXPECT_EQ(pipe, nullptr);
}

TEST_F(PlatformPipeTest, AnonymousEndsAndBlocking) {
  // Only a reading end this process keeps is non-blocking: a pipe it writes
  // becomes a child's standard input, which must block.
  struct Case {
    int flags;
    bool read_end_non_blocking;
  } const cases[] = {
      {0, false},
      {kPlatformPipeBlocking, false},
      {kPlatformPipeRead, true},
      {kPlatformPipeRead | kPlatformPipeBlocking, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    PlatformPipe* pipe = nullptr;
    ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 0, c.flags));
    EXPECT_EQ(IsNonBlocking(pipe->descriptors[0]), c.read_end_non_blocking);
    // The writing end blocks whatever the flags, so a writer waits when the pipe is full.
    EXPECT_FALSE(IsNonBlocking(pipe->descriptors[1]));
    EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[0]));
    EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[1]));
    Platform_PipeClose(&pipe);
  }
}

TEST_F(PlatformPipeTest, BetweenThreads) {
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 0, kPlatformPipeRead));
  // The thread writes to the bare descriptor and closes it itself. Without that close ReadAll
  // would see neither data nor a hang-up and would give up after ten seconds.
  const int writer_end = pipe->descriptors[1];
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(write(writer_end, "0123456789", 10), 10);
    close(writer_end);
  });
  const std::string text = ReadAll(pipe);
  writer.join();
  // The thread has closed this number already. With -1 in its place Platform_PipeClose is not
  // handed a descriptor that may by now belong to something else.
  pipe->descriptors[1] = -1;
  // 100 writes of 10 bytes make 1000, so the last write starts at 990.
  EXPECT_EQ(text.size(), 1000u);
  EXPECT_EQ(text.substr(990), "0123456789");
  Platform_PipeClose(&pipe);
}

// A real program between two pipes: its input from one, its output into
// the other, as the launcher wires them.
TEST_F(PlatformPipeTest, ToAndFromAChild) {
  PlatformPipe* input = nullptr;
  PlatformPipe* output = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&input, "", 0, kPlatformPipeBlocking));
  ASSERT_TRUE(Platform_PipeOpen(&output, "", 0, kPlatformPipeRead));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0 and 1, while the
  // originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, input->descriptors[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output->descriptors[1], 1);
  char sh[] = "/bin/sh";
  char flag[] = "-c";
  char script[] = "tr a-z A-Z";
  char* argv[] = {sh, flag, script, nullptr};
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. If this process kept the writing end of `output`, ReadAll
  // would never see a hang-up after the child's exit.
  close(input->descriptors[0]);
  input->descriptors[0] = -1;
  close(output->descriptors[1]);
  output->descriptors[1] = -1;

  int count = 0;
  ASSERT_TRUE(Platform_PipeWrite(input, "hello pipe\n", 11, &count));
  EXPECT_EQ(count, 11);
  // This close gives tr its end of data. It must come before the reading, because tr may hold back
  // its output until its input ends.
  Platform_PipeClose(&input);
  EXPECT_EQ(ReadAll(output), "HELLO PIPE\n");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Platform_PipeClose(&output);
}

TEST_F(PlatformPipeTest, NamedPipeIsOneFifoDescriptor) {
  const std::string path = Path("named");
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, path.c_str(), 0, kPlatformPipeRead));
  EXPECT_EQ(pipe->name, path);
  // One descriptor open for both directions makes this process reader and writer at once, so the
  // test can write and read back without a second process.
  EXPECT_EQ(pipe->descriptors[0], pipe->descriptors[1]);
  EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[0]));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  int count = 0;
  ASSERT_TRUE(Platform_PipeWrite(pipe, "xyz", 3, &count));
  char buffer[8];
  ASSERT_TRUE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "xyz");
  // The FIFO is empty again but still has a writer, this very descriptor; the read must answer 0
  // instead of waiting.
  ASSERT_TRUE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  EXPECT_EQ(count, 0);

  Platform_PipeClose(&pipe);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The FIFO's mode tells an existing FIFO (0640 here) from a new one (0600).
TEST_F(PlatformPipeTest, NamedPipeOverExistingFifo) {
  const std::string path = Path("existing");
  // Answers 0 for a missing path as well: a failed stat leaves `info` zeroed, and a zero mode is
  // not a FIFO.
  auto mode = [&] {
    struct stat info = {};
    stat(path.c_str(), &info);
    return S_ISFIFO(info.st_mode) ? info.st_mode & 0777 : 0u;
  };
  ASSERT_EQ(mkfifo(path.c_str(), 0640), 0);
  // mkfifo's mode is reduced by the umask: under 077 the 0640 would become 0600 and look like a
  // new FIFO. chmod sets it exactly.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  PlatformPipe* existing = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&existing, path.c_str(), 0, kPlatformPipeExisting | kPlatformPipeRead));
  EXPECT_EQ(mode(), 0640u);
  Platform_PipeClose(&existing);
  // Closing removes the FIFO even though it was there before the open, so the second half has to
  // make another.
  EXPECT_EQ(mode(), 0u);

  ASSERT_EQ(mkfifo(path.c_str(), 0640), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  PlatformPipe* replaced = nullptr;
  // Without kPlatformPipeExisting the old FIFO is replaced, which the mode shows by changing from
  // 0640 to 0600.
  ASSERT_TRUE(Platform_PipeOpen(&replaced, path.c_str(), 0, kPlatformPipeRead));
  EXPECT_EQ(mode(), 0600u);
  Platform_PipeClose(&replaced);
}

TEST_F(PlatformPipeTest, NamedPipeNeverTakesOtherFiles) {
  const std::string path = Path("document.txt");
  std::ofstream(path) << "keep me";
  for (int flags : {kPlatformPipeRead, kPlatformPipeExisting | kPlatformPipeRead}) {
    SCOPED_TRACE(flags);
    PlatformPipe* pipe = nullptr;
    // Cleared so that the value checked below comes from this open and not from the round before.
    errno = 0;
    EXPECT_FALSE(Platform_PipeOpen(&pipe, path.c_str(), 0, flags));
    // An ordinary file is refused on both ways in: as already there when a new FIFO is wanted, and
    // as the wrong kind when an existing one is.
    EXPECT_EQ(errno, (flags & kPlatformPipeExisting) ? ENXIO : EEXIST);
    EXPECT_EQ(pipe, nullptr);
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep me");
  }
}

TEST_F(PlatformPipeTest, CloseDeletesOnlyItsOwnFifo) {
  const std::string path = Path("fifo");
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, path.c_str(), 0, kPlatformPipeRead));
  // The pipe stays open through its descriptor while its path passes to an ordinary file. Close
  // has to notice that the path no longer names its FIFO, or it would delete that file.
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::ofstream(path) << "planted";
  Platform_PipeClose(&pipe);
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "planted");
}

TEST_F(PlatformPipeTest, ALinkAtTheFifoPathIsNotFollowed) {
  const std::string target = Path("target");
  // The target is a proper FIFO, so the link alone can be the cause of the refusal.
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), Path("link").c_str()), 0);
  PlatformPipe* pipe = nullptr;
  EXPECT_FALSE(Platform_PipeOpen(&pipe, Path("link").c_str(), 0, kPlatformPipeExisting | kPlatformPipeRead));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(pipe, nullptr);
}

TEST_F(PlatformPipeTest, EnsureIsFifoNamesAnAnonymousPipeOnce) {
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 0, kPlatformPipeRead));
  std::ofstream(Path("taken")) << "keep";
  // A failed attempt must leave the pipe as it was: no name, two separate descriptors, and the
  // file in the way untouched.
  EXPECT_FALSE(Platform_PipeEnsureIsFifo(pipe, Path("taken").c_str(), -1));
  EXPECT_STREQ(pipe->name, "");
  EXPECT_NE(pipe->descriptors[0], pipe->descriptors[1]);

  const std::string path = Path("named");
  ASSERT_TRUE(Platform_PipeEnsureIsFifo(pipe, path.c_str(), -1));
  EXPECT_EQ(std::string(pipe->name), path);
  // The anonymous pair has been replaced by one FIFO descriptor, which is also the one meant for
  // the child.
  EXPECT_EQ(pipe->descriptors[0], pipe->descriptors[1]);
  EXPECT_EQ(Platform_PipeChildDescriptor(pipe), pipe->descriptors[0]);
  EXPECT_TRUE(IsNonBlocking(pipe->descriptors[0]));
  EXPECT_TRUE(IsCloseOnExec(pipe->descriptors[0]));
  struct stat status;
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // A named pipe keeps its name.
  EXPECT_TRUE(Platform_PipeEnsureIsFifo(pipe, Path("other").c_str(), -1));
  EXPECT_EQ(std::string(pipe->name), path);
  EXPECT_FALSE(std::filesystem::exists(Path("other")));
  Platform_PipeClose(&pipe);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ifstream file(Path("taken"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep");
}

TEST_F(PlatformPipeTest, NamedPipeFailures) {
  PlatformPipe* pipe = nullptr;
  EXPECT_FALSE(Platform_PipeOpen(&pipe, Path("absent").c_str(), 0, kPlatformPipeExisting));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Platform_PipeOpen(&pipe, Path("no-dir/fifo").c_str(), 0, 0));
  EXPECT_EQ(errno, ENOENT);
  // The last component alone has kPlatformPipeNameSize characters, so the path with its directory
  // is longer than that.
  const std::string long_name = dir_ / std::string(kPlatformPipeNameSize, 'n');
  EXPECT_FALSE(Platform_PipeOpen(&pipe, long_name.c_str(), 0, 0));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(pipe, nullptr);
}

TEST_F(PlatformPipeTest, DupMovesDuplicateToTheReadingEnd) {
  const std::string path = Path("dup");
  PlatformPipe* pipe = nullptr;
  ASSERT_TRUE(Platform_PipeOpen(&pipe, path.c_str(), 0, kPlatformPipeRead));
  int source[2];
  ASSERT_EQ(::pipe(source), 0);

  // The given descriptor is duplicated into the end this pipe uses, here the reading one. The
  // other end becomes -1, the name is cleared and the FIFO's file is deleted.
  const int duplicate = Platform_PipeDup(pipe, source[0]);
  ASSERT_GE(duplicate, 0);
  EXPECT_EQ(pipe->descriptors[0], duplicate);
  EXPECT_EQ(pipe->descriptors[1], -1);
  EXPECT_TRUE(IsNonBlocking(duplicate));
  EXPECT_STREQ(pipe->name, "");
  EXPECT_FALSE(std::filesystem::exists(path));

  // Written into the other pipe, so reading it back shows that the old FIFO is no longer in use.
  ASSERT_EQ(write(source[1], "dup", 3), 3);
  char buffer[8];
  int count = 0;
  ASSERT_TRUE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "dup");
  // With the writing end gone a write fails and reports 0 bytes.
  EXPECT_FALSE(Platform_PipeWrite(pipe, "x", 1, &count));
  EXPECT_EQ(count, 0);

  // A bad descriptor is refused before the pipe loses the end it has.
  EXPECT_EQ(Platform_PipeDup(pipe, -1), -1);
  EXPECT_EQ(pipe->descriptors[0], duplicate);
  // The pipe owns only its duplicate; the test still has to close both originals.
  close(source[0]);
  close(source[1]);
  Platform_PipeClose(&pipe);
}

TEST_F(PlatformPipeTest, DupOnAWritingPipe) {
  PlatformPipe* pipe = nullptr;
  // No kPlatformPipeRead makes this a writing pipe, so the duplicate goes to index 1 and the
  // reading end is dropped, the mirror image of the test above.
  ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 0, 0));
  int sink[2];
  ASSERT_EQ(::pipe(sink), 0);
  const int duplicate = Platform_PipeDup(pipe, sink[1]);
  EXPECT_EQ(pipe->descriptors[0], -1);
  EXPECT_EQ(pipe->descriptors[1], duplicate);
  int count = 0;
  char buffer[4];
  EXPECT_FALSE(Platform_PipeRead(pipe, buffer, sizeof buffer, &count));
  ASSERT_TRUE(Platform_PipeWrite(pipe, "w", 1, &count));
  ASSERT_EQ(read(sink[0], buffer, sizeof buffer), 1);
  close(sink[0]);
  close(sink[1]);
  Platform_PipeClose(&pipe);
}

using PlatformPipeDeathTest = PlatformPipeTest;

TEST_F(PlatformPipeDeathTest, BrokenPreconditions) {
  PlatformPipe* pipe = nullptr;
  int count = 0;
  char buffer[4];
  EXPECT_DEATH(Platform_PipeOpen(nullptr, "", 0, 0), "Pointer is NULL");
  EXPECT_DEATH(Platform_PipeOpen(&pipe, nullptr, 0, 0), "Pointer is NULL");
  EXPECT_DEATH(Platform_PipeClose(nullptr), "Pointer is NULL");
  // Platform_PipeClose nulls the pointer it is given, so closing the same variable twice ends here
  // and is not ignored.
  EXPECT_DEATH(Platform_PipeClose(&pipe), "Pointer is NULL");
  // A zeroed record with a foreign tag plays a pointer to some other type. The message pads the
  // tag to eight digits, so 0x1234 appears as 0x00001234.
  PlatformPipe fake = {};
  fake.tag = 0x1234;
  EXPECT_DEATH(Platform_PipeRead(&fake, buffer, 4, &count),
               "Class mismatch pointer \\(0x.*: expected 0x309a40cd but was 0x00001234\\)");
  ASSERT_TRUE(Platform_PipeOpen(&pipe, "", 0, kPlatformPipeRead));
  EXPECT_DEATH(Platform_PipeRead(pipe, buffer, 4, nullptr), "Pointer is NULL");
  Platform_PipeClose(&pipe);
}

}  // namespace
