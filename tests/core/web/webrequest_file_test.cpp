#include "core/web/webrequest-file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/files/path-fs.h"
#include "core/web/webget-errors.h"
#include "tests/support/temp_dir.h"

namespace {

// Records failures the way a request does: the first one wins.
struct ErrorRecorder : core::WebRequestAsyncFile::Observer {
  std::atomic<int> code{0};
  std::atomic<int> sub_code{0};
  std::atomic<int> calls{0};
  void OnFileError(int c, int s) override {
    ++calls;
    int expected = 0;
    if (code.compare_exchange_strong(expected, c)) sub_code = s;
  }
};

class WebFileWriter : public ::testing::Test {
 protected:
  WebFileWriter() { AsyncFile_Init(); }
  ~WebFileWriter() override { AsyncFile_Remove(); }

  std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  }

  test::TempDir dir_;
  ErrorRecorder errors_;
};

TEST_F(WebFileWriter, EmptyBodyCreatesAnEmptyFile) {
  core::WebRequestAsyncFile writer(errors_, nullptr);
  writer.SetFileName(dir_ / "empty.bin");
  ASSERT_TRUE(writer.Push("", 0));
  writer.Join();
  EXPECT_EQ(Path_GetFileSize((dir_ / "empty.bin").c_str()), 0);
  EXPECT_EQ(errors_.code, 0);
}

TEST_F(WebFileWriter, WritesWholeBlocksAndTheRestAtJoin) {
  core::WebRequestAsyncFile writer(errors_, nullptr);
  writer.SetFileName(dir_ / "body.bin");
  const std::string body = Pattern(3 * core::kWebFileBlockSize + 1000);
  for (size_t at = 0; at < body.size(); at += 1000) ASSERT_TRUE(writer.Push(body.data() + at, std::min<size_t>(1000, body.size() - at)));
  writer.Join();
  EXPECT_EQ(test::ReadFile(dir_ / "body.bin"), body);
  EXPECT_EQ(writer.GetBytesWritten(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(writer.GetStartPosition().value_or(-1), 0);
}

TEST_F(WebFileWriter, ResumeAppendsOnlyWhereThePartialFileEnds) {
  const std::string path = dir_ / "part.bin";
  ASSERT_TRUE(test::WriteFile(path, std::string(1000, 'x')));
  {
    core::WebRequestAsyncFile writer(errors_, nullptr);
    writer.SetAllowResume(true);
    writer.SetFileName(path);
    writer.SetPartial(true, 1000);
    ASSERT_TRUE(writer.Push("tail", 4));
    writer.Join();
    EXPECT_EQ(writer.GetStartPosition().value_or(-1), 1000);
    EXPECT_EQ(writer.GetBytesWritten(), 4);
  }
  EXPECT_EQ(test::ReadFile(path), std::string(1000, 'x') + "tail");
  {
    // An answer that starts elsewhere would leave a hole or overlap.
    core::WebRequestAsyncFile writer(errors_, nullptr);
    writer.SetAllowResume(true);
    writer.SetFileName(path);
    writer.SetPartial(true, 500);
    EXPECT_FALSE(writer.Push("x", 1));
    EXPECT_EQ(errors_.code, kWebGetErrorBadByteRange);
  }
  EXPECT_EQ(test::ReadFile(path), std::string(1000, 'x') + "tail");
}

TEST_F(WebFileWriter, ResumeRefusesAnotherDocumentVersion) {
  const std::string path = dir_ / "part.bin";
  ASSERT_TRUE(test::WriteFile(path, "abc"));
  {
    core::WebRequestAsyncFile first(errors_, nullptr);
    first.SetFileName(path);
    first.InspectHeaders("Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n\r\n");
    ASSERT_TRUE(first.Push("abc", 3));
  }  // stamped with the document's time
  core::WebRequestAsyncFile writer(errors_, nullptr);
  writer.SetAllowResume(true);
  writer.SetFileName(path);
  writer.SetPartial(true, 3);
  writer.InspectHeaders("Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n\r\n");
  EXPECT_FALSE(writer.Push("d", 1));
  EXPECT_EQ(errors_.code, kWebGetErrorBadByteRange);
}

TEST_F(WebFileWriter, WithoutPartialAnswerTheFileIsWrittenAnew) {
  const std::string path = dir_ / "again.bin";
  ASSERT_TRUE(test::WriteFile(path, "old content"));
  core::WebRequestAsyncFile writer(errors_, nullptr);
  writer.SetAllowResume(true);
  writer.SetFileName(path);
  ASSERT_TRUE(writer.Push("new", 3));
  writer.Join();
  EXPECT_EQ(test::ReadFile(path), "new");
  EXPECT_EQ(writer.GetStartPosition().value_or(-1), 0);
}

TEST_F(WebFileWriter, TimestampFromLastModifiedUnlessSkipped) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    const std::string path = dir_ / (skip ? "skip.bin" : "stamp.bin");
    core::WebRequestAsyncFile writer(errors_, nullptr);
    writer.SetFileName(path);
    writer.SetSkipTimestamp(skip);
    writer.InspectHeaders("HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
    ASSERT_TRUE(writer.Push("x", 1));
    writer.Join();
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime == 784111777, !skip);
  }
}

TEST_F(WebFileWriter, ServerFileNamesKeepOnlyASafeBaseName) {
  struct Row {
    const char* disposition;
    const char* name;  // appended to the directory; null: nothing appended
  } rows[] = {
      {"attachment; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
      {"attachment; filename=\"..\"", nullptr},
      {"attachment; filename=\"\"", nullptr},
      {"attachment; filename=\"a/\"", nullptr},
      {"attachment", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.disposition);
    core::WebRequestAsyncFile writer(errors_, nullptr);
    writer.SetFileName(dir_.path());
    writer.InspectHeaders(std::string("Content-Disposition: ") + row.disposition + "\r\n\r\n");
    EXPECT_EQ(writer.GetFileName(), dir_.path() + (row.name != nullptr ? row.name : ""));
  }
  EXPECT_FALSE(core::webget::SafeFileName(std::string("a\0b", 3)));
}

TEST_F(WebFileWriter, AnUnwritableTargetReportsTheSystemError) {
  const std::string blocker = dir_ / "file";
  ASSERT_TRUE(test::WriteFile(blocker, "x"));
  core::WebRequestAsyncFile writer(errors_, nullptr);
  writer.SetFileName(blocker + "/below.bin");  // a file where a directory should be
  EXPECT_FALSE(writer.Push("x", 1));
  EXPECT_EQ(errors_.code, kWebGetErrorOS);
  EXPECT_NE(errors_.sub_code, 0);
}

}  // namespace
