/*
 * Exercises File on real files in a temporary directory, down to error codes, positions and waits
 * between attempts. The fixture gives each test a File, a directory and a fake clock, whose count
 * of slept time shows whether a failed open waited before trying again. A File is opened, used and
 * closed, and may then be opened again; opening it while it is still open stops the process. Two
 * later tests move data through the file's stream handle, one of them with buffered streams on
 * top.
 */
#include "core/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/runtime/debug.h"
#include "core/runtime/file-errors.h"
#include "core/streams/bufstream.h"
#include "core/core.h"
#include "core/runtime/log.h"
#include "core/platform/platform-error.h"
#include "core/streams/stream.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

class FileTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a file left open by a test goes before its
  // directory.
  ~FileTest() override { File_Delete(&file_); }

  // Returns as many bytes as were there, such as 5 when 100 are asked for near the end. If
  // File_Read left done at -1, resize would throw.
  std::string Read(int n) {
    std::string out(n, '\0');
    int done = -1;
    File_Read(file_, out.data(), n, &done);
    out.resize(done);
    return out;
  }
  int64_t Position() {
    int64_t position = -1;
    EXPECT_TRUE(File_Tell(file_, &position));
    return position;
  }

  test::FakeTime clock_;
  test::TempDir dir_;
  File* file_ = File_Create();
};

TEST_F(FileTest, OpenModes) {
  // Rows with the same mode show what a missing and an existing file change. For existing files,
  // 0x02 keeps "old" and starts at 0, 0x0A empties it, and 0x12 keeps it and starts at 3, its end.
  struct Case {
    int mode;
    bool exists;      // the file holds "old" before the open
    bool opens;
    std::string after;   // content after the open ("-" when there is no file)
    bool readable, writable;
    int64_t position;
  } cases[] = {
      {0x01, false, false, "-", false, false, 0},  {0x01, true, true, "old", true, false, 0},
      {0x20, true, true, "old", true, false, 0},   {0x02, false, true, "", false, true, 0},
      {0x02, true, true, "old", false, true, 0},   {0x40, false, true, "", false, true, 0},
      {0x03, false, true, "", true, true, 0},      {0x03, true, true, "old", true, true, 0},
      {0x33, false, false, "-", false, false, 0},  {0x33, true, true, "old", true, true, 3},
      {0x2B, false, true, "", true, true, 0},      {0x2B, true, true, "", true, true, 0},
      {0x12, true, true, "old", false, true, 3},   {0x0A, true, true, "", false, true, 0},
      {0x07, true, true, "old", true, true, 0},    {0x81, false, false, "-", false, false, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << (c.exists ? " existing" : " missing"));
    const std::string path = dir_ / ("mode" + std::to_string(index++));
    if (c.exists) {
      ASSERT_TRUE(test::WriteFile(path, "old"));
    }
    EXPECT_EQ(File_Open(file_, path.c_str(), c.mode), c.opens);
    EXPECT_EQ(File_IsOpen(file_), c.opens);
    // Looked at before this loop writes anything, so it shows the effect of the open alone.
    EXPECT_EQ(Exists(path) ? test::ReadFile(path) : "-", c.after);
    if (!c.opens) continue;
    EXPECT_EQ(Position(), c.position);
    char byte;
    int done;
    // Without going back, a file opened at its end would fail the read. An empty file fails it
    // anyway, hence the second condition.
    File_Seek(file_, 0, 0);
    EXPECT_EQ(File_Read(file_, &byte, 1, &done), c.readable && !c.after.empty());
    EXPECT_EQ(File_Write(file_, "x", 1, &done), c.writable);
    EXPECT_TRUE(File_Close(file_));
  }
}

TEST_F(FileTest, MissingFileFailsAfterOneAttempt) {
  const std::string path = dir_ / "missing.txt";
  for (int mode : {kFileOpenRead, kFileOpenRead | kFileOpenQuietMissing}) {
    test::ScopedCore console(kDebugFlagConsole);
    Log_SetLevel(kLogLevelDebug);  // the console alone logs from INFO up
    testing::internal::CaptureStdout();
    EXPECT_FALSE(File_Open(file_, path.c_str(), mode));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + ENOENT);
    EXPECT_EQ(File_GetFileSize(file_), 0);
    EXPECT_EQ(clock_.SleptMilliseconds(), 0);
    // Only the mode without kFileOpenQuietMissing may log the line; the error code is the same for
    // both.
    EXPECT_EQ(out.find("Unable to open file [" + path + "]") != std::string::npos, mode == kFileOpenRead) << out;
  }
}

TEST_F(FileTest, WritingTwoLevelsDeepCreatesBothDirectories) {
  const std::string path = dir_ / "one/two/file.txt";
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenWrite));
  EXPECT_TRUE(File_Close(file_));
  EXPECT_TRUE(Exists(dir_ / "one/two/"));
  // The attempt after making the directories follows at once, without the wait between ordinary
  // retries.
  EXPECT_EQ(clock_.SleptMilliseconds(), 0);
}

TEST_F(FileTest, DirectoryCreationUsesUpOneAttempt) {
  // The single attempt finds a/b missing and is spent on making the directories, so none is left
  // for the file.
  File_SetRetries(file_, 1);
  EXPECT_FALSE(File_Open(file_, (dir_ / "a/b/file.txt").c_str(), kFileOpenWrite));
  EXPECT_TRUE(Exists(dir_ / "a/b/"));
  EXPECT_FALSE(Exists(dir_ / "a/b/file.txt"));
}

TEST_F(FileTest, NoFurtherAttemptsAfterTheOneFollowingDirectoryCreation) {
  // A dangling link in the way: the directories cannot be made.
  ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), (dir_ / "link").c_str()), 0);
  EXPECT_FALSE(File_Open(file_, (dir_ / "link/sub/file.txt").c_str(), kFileOpenWrite));
  EXPECT_EQ(clock_.SleptMilliseconds(), 0);
  EXPECT_NE(File_GetLastError(file_), 0);
}

TEST_F(FileTest, OtherFailuresAreRetriedOneSecondApart) {
  test::ScopedCore console(kDebugFlagConsole);
  Log_SetLevel(kLogLevelDebug);  // the console alone logs from INFO up
  File_SetRetries(file_, 3);
  // A pipe nobody reads yet: a writer that must not block is refused until
  // a reader comes.
  const std::string pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(File_Open(file_, pipe.c_str(), kFileOpenWrite | kFileOpenRegularOnly));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + ENXIO);
  // Three attempts have two waits of 1000 ms between them; none follows the last.
  EXPECT_EQ(clock_.SleptMilliseconds(), 2000);
  EXPECT_NE(out.find("Retrying open file"), std::string::npos) << out;
  EXPECT_EQ(std::string(File_GetPathPtr(file_)), pipe);
}

// What no retry can change fails at once, as a missing file does.
TEST_F(FileTest, AFolderOpenedForWritingFailsAtOnce) {
  EXPECT_FALSE(File_Open(file_, dir_.path().c_str(), kFileOpenWrite));
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + EISDIR);
  EXPECT_EQ(clock_.SleptMilliseconds(), 0);
  // The path is kept after a failed open, here without the trailing separator that dir_.path()
  // ends in.
  EXPECT_EQ(std::string(File_GetPathPtr(file_)) + "/", dir_.path());
}

TEST_F(FileTest, ZeroAttemptsFailWithACodeOfTheirOwn) {
  const std::string path = dir_ / "present";
  ASSERT_TRUE(test::WriteFile(path, "x"));
  File_SetRetries(file_, 0);
  // A code left over from elsewhere would show up as EPERM. With no attempt made, the expected
  // EINVAL must be set by File_Open itself.
  errno = EPERM;
  EXPECT_FALSE(File_Open(file_, path.c_str(), kFileOpenRead));
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + EINVAL);
}

TEST_F(FileTest, ReadsWritesAndPeeks) {
  const std::string path = dir_ / "data";
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  int done = -1;
  EXPECT_TRUE(File_Write(file_, "hello world", 11, &done));
  EXPECT_EQ(done, 11);
  EXPECT_TRUE(File_Write(file_, "", 0, &done));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(File_Seek(file_, 6, 0));
  char peeked[5];
  // Peeking delivers bytes 6 to 10 but leaves the position at 6, so the next read gets them again.
  EXPECT_TRUE(File_Peek(file_, peeked, 5, &done));
  EXPECT_EQ(std::string(peeked, done), "world");
  EXPECT_EQ(Position(), 6);
  EXPECT_EQ(Read(100), "world");
  EXPECT_FALSE(File_Read(file_, peeked, 5, &done));
  EXPECT_EQ(done, 0);
  // At the end of the file a read fails with code 0, which tells it apart from a real error.
  EXPECT_EQ(File_GetLastError(file_), 0);
  // Origin 2 counts from the end: 11 - 5 = 6, and reading "wo" moves to 8. Origin 1 counts from
  // the position: 8 - 8 = 0, and "hel" moves to 3. From there -100 would lie before the start and
  // is refused.
  EXPECT_TRUE(File_Seek(file_, -5, 2));
  EXPECT_EQ(Read(2), "wo");
  EXPECT_TRUE(File_Seek(file_, -8, 1));
  EXPECT_EQ(Read(3), "hel");
  EXPECT_FALSE(File_Seek(file_, -100, 1));
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + EINVAL);
  EXPECT_FALSE(File_Seek(file_, 0, 3));
  EXPECT_TRUE(File_Flush(file_));
}

TEST_F(FileTest, SizeAtOpenStaysWhileTheLengthGrows) {
  const std::string path = dir_ / "grow";
  ASSERT_TRUE(test::WriteFile(path, "12345"));
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite | kFileOpenAppend));
  int done;
  File_Write(file_, "6789", 4, &done);
  // The size is taken at the open and stays 5, while File_Length asks anew and gets 5 + 4 = 9.
  EXPECT_EQ(File_GetFileSize(file_), 5);
  int64_t length = -1;
  EXPECT_TRUE(File_Length(file_, &length));
  EXPECT_EQ(length, 9);
  EXPECT_EQ(Position(), 9);
}

TEST_F(FileTest, TruncateCutsAtThePosition) {
  const std::string path = dir_ / "cut";
  ASSERT_TRUE(test::WriteFile(path, "0123456789"));
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  File_Seek(file_, 7, 0);
  EXPECT_TRUE(File_Truncate(file_));
  EXPECT_EQ(test::ReadFile(path), "0123456");
  EXPECT_TRUE(File_TruncateAt(file_, 3));
  EXPECT_EQ(test::ReadFile(path), "012");
  EXPECT_FALSE(File_TruncateAt(file_, -1));
}

TEST_F(FileTest, ClosedFileOperationsFail) {
  EXPECT_TRUE(File_Close(file_));
  char buffer[4];
  int done = -1;
  int64_t value = -1;
  EXPECT_FALSE(File_Read(file_, buffer, 4, &done));
  // A closed file gives plain EBADF, without the kPlatformErrnoBase expected for errors elsewhere,
  // so a comparison must use the bare code.
  EXPECT_EQ(File_GetLastError(file_), EBADF);
  EXPECT_FALSE(File_Peek(file_, buffer, 4, &done));
  EXPECT_EQ(File_GetLastError(file_), EBADF);
  EXPECT_FALSE(File_Write(file_, buffer, 4, &done));
  EXPECT_EQ(File_GetLastError(file_), EBADF);
  EXPECT_FALSE(File_Seek(file_, 0, 0));
  EXPECT_FALSE(File_Tell(file_, &value));
  EXPECT_FALSE(File_Length(file_, &value));
  EXPECT_FALSE(File_Flush(file_));
  EXPECT_FALSE(File_Truncate(file_));
  EXPECT_TRUE(File_Close(file_));
}

TEST_F(FileTest, ModifiedTimeIsThePathsTime) {
  const std::string path = dir_ / "dated";
  ASSERT_TRUE(test::WriteFile(path, "x"));
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead));
  double modified = 0;
  EXPECT_TRUE(File_GetModifiedTime(file_, &modified));
  EXPECT_DOUBLE_EQ(modified, 1700000000.0);
  File_Close(file_);
  ::unlink(path.c_str());
  // ENOENT rather than EBADF shows that the time is looked up by the kept path, not through the
  // closed handle. The output is set to 0 on failure.
  EXPECT_FALSE(File_GetModifiedTime(file_, &modified));
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + ENOENT);
}

TEST_F(FileTest, InjectedErrorsFailReadsAndWritesOfThatPath) {
  const std::string path = dir_ / "Injected.txt";
  ASSERT_TRUE(test::WriteFile(path, "abc"));
  test::UnitTest::FileErrors errors;
  // Injected paths are matched without regard to case, which this upper-case copy checks.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // The count 1 makes just the first read fail, while -1 keeps the writes failing.
  errors.entries = {{upper, false, kPlatformErrnoBase + EIO, 1}, {path, true, kPlatformErrnoBase + ENOSPC, -1}};
  test::UnitTest::file_errors_ = &errors;
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead | kFileOpenWrite));
  char buffer[3];
  int done = -1;
  EXPECT_FALSE(File_Read(file_, buffer, 3, &done));
  EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + EIO);
  // A failed read must not move the position, or the next one would miss bytes.
  EXPECT_EQ(Position(), 0);
  EXPECT_TRUE(File_Read(file_, buffer, 3, &done));
  EXPECT_EQ(File_GetLastError(file_), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(File_Write(file_, "x", 1, &done));
    EXPECT_EQ(File_GetLastError(file_), kPlatformErrnoBase + ENOSPC);
  }
  // errors is local to this test, so the shared pointer must not outlive it.
  test::UnitTest::file_errors_ = nullptr;
  EXPECT_EQ(test::ReadFile(path), "abc");
}

TEST_F(FileTest, ReopensOnceClosed) {
  ASSERT_TRUE(File_Open(file_, (dir_ / "first").c_str(), kFileOpenWrite));
  EXPECT_TRUE(File_Close(file_));
  ASSERT_TRUE(File_Open(file_, (dir_ / "second").c_str(), kFileOpenWrite));
  EXPECT_EQ(std::string(File_GetPathPtr(file_)), dir_ / "second");
}

TEST_F(FileTest, DocumentRoundTripThroughBufferedStreams) {
  const std::string path = dir_ / "doc.txt";
  std::string document;
  // Gives 28890 bytes: seven full buffers of 4096 and 218 bytes over, so closing must also write a
  // partly filled buffer.
  for (int i = 0; i < 3000; ++i) document += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenWrite | kFileOpenTruncate));
  BufferedStream* writer = BufferedStream_Create();
  BufferedStream_SetWriteBufferSize(writer, 4096);
  BufferedStream_SetBaseStreamHandle(writer, File_GetStreamHandle(file_));
  Stream* out = BufferedStream_GetStreamHandle(writer);
  for (char c : document) {
    int done;
    ASSERT_TRUE(Stream_WriteChar(out, c, &done));
  }
  // Also closes the file below, which is why file_ can be opened again without File_Close.
  EXPECT_TRUE(Stream_Close(out));
  BufferedStream_Delete(&writer);
  EXPECT_EQ(test::ReadFile(path), document);

  ASSERT_TRUE(File_Open(file_, path.c_str(), kFileOpenRead));
  BufferedStream* reader = BufferedStream_Create();
  BufferedStream_SetReadBufferSize(reader, 4096);
  BufferedStream_SetBaseStreamHandle(reader, File_GetStreamHandle(file_));
  std::string read;
  char c;
  int done;
  while (Stream_ReadChar(BufferedStream_GetStreamHandle(reader), &c, &done)) read += c;
  EXPECT_EQ(read, document);
  BufferedStream_Delete(&reader);
}

TEST_F(FileTest, CopyBetweenFiles) {
  const std::string source = dir_ / "source", target = dir_ / "target";
  ASSERT_TRUE(test::WriteFile(source, std::string(10000, 'q')));
  File* to = File_Create();
  ASSERT_TRUE(File_Open(file_, source.c_str(), kFileOpenRead));
  ASSERT_TRUE(File_Open(to, target.c_str(), kFileOpenWrite));
  EXPECT_TRUE(Stream_Copy(File_GetStreamHandle(to), File_GetStreamHandle(file_)));
  // The target is not closed first, so its content has to be complete on disk after this call.
  File_Delete(&to);
  EXPECT_EQ(test::ReadFile(target), std::string(10000, 'q'));
}

TEST(FileDeathTest, BrokenPreconditionsStopTheProcess) {
  test::TempDir dir;
  File* file = File_Create();
  // The statement runs in a child process, so file stays usable in this one for the checks below.
  EXPECT_DEATH(File_Open(file, (dir / "x").c_str(), 0), "Unknown mode \\[0\\]");
  ASSERT_TRUE(File_Open(file, (dir / "x").c_str(), kFileOpenWrite));
  EXPECT_DEATH(File_Open(file, (dir / "y").c_str(), kFileOpenWrite),
               "Assertion failed \\(self->handle == -1\\) Previous file \\[.*/x\\] must be closed before opening "
               "\\[.*/y\\]");
  EXPECT_DEATH(File_IsOpen(nullptr), "Pointer is NULL");
  EXPECT_DEATH(File_Tell(file, nullptr), "Pointer is NULL");
  uint32_t not_a_file[16] = {};
  // Element 9 lies 36 bytes in, where the class mark of a File is read; the message shows this
  // value as the one found.
  not_a_file[9] = 0xa2214518;
  EXPECT_DEATH(File_IsOpen(reinterpret_cast<File*>(not_a_file)),
               "Class mismatch pointer \\(0x.*: expected 0xd2d88d63 but was 0xa2214518\\)");
  File_Delete(&file);
}

}  // namespace
