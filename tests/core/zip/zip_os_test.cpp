#include "core/zip/zip-os.h"
#include "core/zip/zip-reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ZipOsUnsafeSymlink, RefusesLinksThatLeaveTheBase) {
  test::TempDir dir;
  const std::string base = dir / "out/";
  ASSERT_TRUE(Path_CreateDirectory((base + "sub").c_str(), false, nullptr));
  struct Case {
    const char* target;
    int32_t answer;
  } cases[] = {
      {"../x", MZ_EXIST_ERROR},
      {"sub", MZ_OK},
      {"sub/../sub", MZ_OK},
      {"sub/../..", MZ_EXIST_ERROR},
      {"../out-sibling", MZ_EXIST_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    unlink((base + "a").c_str());
    ASSERT_EQ(symlink(c.target, (base + "a").c_str()), 0);
    EXPECT_EQ(mz_dir_has_unsafe_symlink((base + "a/b").c_str(), base.c_str()), c.answer);
  }
  unlink((base + "a").c_str());
  // Absolute targets are refused even inside the base.
  ASSERT_EQ(symlink((base + "sub").c_str(), (base + "a").c_str()), 0);
  EXPECT_EQ(mz_dir_has_unsafe_symlink((base + "a/b").c_str(), base.c_str()), MZ_EXIST_ERROR);
  EXPECT_EQ(mz_dir_has_unsafe_symlink((base + "sub/b").c_str(), base.c_str()), MZ_OK);
  EXPECT_EQ(mz_dir_has_unsafe_symlink("", base.c_str()), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_dir_has_unsafe_symlink(nullptr, base.c_str()), MZ_PARAM_ERROR);
}

TEST(ZipOsStream, OpensReadsWritesAndFailsAsTheFileDoes) {
  test::TempDir dir;
  test::FakeTime time;
  void* stream = mz_stream_os_create();
  EXPECT_EQ(mz_stream_os_is_open(stream), MZ_OPEN_ERROR);
  EXPECT_EQ(mz_stream_os_open(stream, (dir / "missing").c_str(), MZ_OPEN_MODE_READ), MZ_OPEN_ERROR);
  EXPECT_EQ(mz_stream_os_error(stream), kPlatformErrnoBase + ENOENT);
  EXPECT_EQ(time.SleptMilliseconds(), 0);
  EXPECT_EQ(mz_stream_os_open(stream, nullptr, MZ_OPEN_MODE_READ), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_stream_os_read(stream, nullptr, 0), MZ_OPEN_ERROR);

  // Creating over a read-only file makes it writable first.
  ASSERT_TRUE(test::WriteFile(dir / "file", "old content"));
  ASSERT_EQ(chmod((dir / "file").c_str(), 0444), 0);
  ASSERT_EQ(mz_stream_os_open(stream, (dir / "file").c_str(), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE), MZ_OK);
  EXPECT_EQ(mz_stream_os_write(stream, "abcdef", 6), 6);
  EXPECT_EQ(mz_stream_os_tell(stream), 6);
  EXPECT_EQ(mz_stream_os_seek(stream, 0, 7), MZ_SEEK_ERROR);
  EXPECT_EQ(mz_stream_os_seek(stream, -2, MZ_SEEK_END), MZ_OK);
  char buffer[8] = {};
  EXPECT_EQ(mz_stream_os_read(stream, buffer, 8), 2);
  EXPECT_EQ(std::string(buffer), "ef");
  EXPECT_EQ(mz_stream_os_read(stream, buffer, 8), 0);
  EXPECT_EQ(mz_stream_os_close(stream), MZ_OK);
  EXPECT_EQ(test::ReadFile(dir / "file"), "abcdef");

  ASSERT_EQ(mz_stream_os_open(stream, (dir / "file").c_str(), MZ_OPEN_MODE_READWRITE | MZ_OPEN_MODE_APPEND), MZ_OK);
  EXPECT_EQ(mz_stream_os_write(stream, "gh", 2), 2);
  mz_stream_os_delete(&stream);
  EXPECT_EQ(stream, nullptr);
  mz_stream_os_delete(&stream);
  EXPECT_EQ(test::ReadFile(dir / "file"), "abcdefgh");
}

// Paths the system refuses as such: no retry could open them, so the open
// fails at once with the system's reason, as a missing file does.
TEST(ZipOsStream, PathsNoRetryCanOpenFailAtOnce) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "file", "x"));
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    int mode;
    int error;
  } rows[] = {
      {dir / std::string(300, 'a'), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE, ENAMETOOLONG},
      {dir / std::string(300, 'a'), MZ_OPEN_MODE_READ, ENAMETOOLONG},
      {dir / "file/below", MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE, ENOTDIR},
      {dir / "folder", MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE, EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.substr(dir.path().size()).substr(0, 20));
    test::FakeTime time;
    void* stream = mz_stream_os_create();
    EXPECT_EQ(mz_stream_os_open(stream, row.path.c_str(), row.mode), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_os_error(stream), kPlatformErrnoBase + row.error);
    EXPECT_EQ(time.SleptMilliseconds(), 0);
    mz_stream_os_delete(&stream);
  }
}

TEST(ZipOsFunctions, PathsAttributesAndTimes) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path().c_str());
  char output[512];
  EXPECT_EQ(mz_path_resolve("~/x", output, sizeof output), MZ_OK);
  EXPECT_EQ(std::string(output), Path_Resolve(std::string_view("~/x")));
  EXPECT_EQ(mz_path_resolve("/a/b/c", output, 4), MZ_INTERNAL_ERROR);
  EXPECT_EQ(std::string(output), "/a/");
  EXPECT_EQ(mz_path_resolve("/a", output, 0), MZ_PARAM_ERROR);

  char text[] = "a\\b/c:d";
  EXPECT_EQ(mz_path_remove_filename(text), MZ_OK);
  EXPECT_EQ(std::string(text), "a\\b/c:");
  char bare[] = "name";
  mz_path_remove_filename(bare);
  EXPECT_EQ(std::string(bare), "");
  EXPECT_EQ(mz_os_is_dir_separator('\\'), 1);
  EXPECT_EQ(mz_os_is_dir_separator(':'), 0);

  struct Case {
    uint32_t mode;
    bool read_only;
  } cases[] = {{0444, true}, {0555, false}, {0644, false}};
  for (const Case& c : cases) {
    const std::string file = dir / ("f" + std::to_string(c.mode));
    ASSERT_TRUE(test::WriteFile(file, ""));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(mz_os_set_file_attribs(file.c_str(), c.mode), MZ_OK);
    int attributes = 0;
    ASSERT_TRUE(Path_GetAttributes(file.c_str(), &attributes, nullptr));
    EXPECT_EQ((attributes & 1) != 0, c.read_only) << c.mode;
  }

  const std::string file = dir / "dated";
  ASSERT_TRUE(test::WriteFile(file, ""));
  EXPECT_EQ(mz_os_set_file_date(file.c_str(), 1500000000, 1400000000, 1300000000), MZ_OK);
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1500000000);
  EXPECT_EQ(status.st_atime, 1400000000);
  EXPECT_EQ(mz_os_set_file_date(file.c_str(), 0, 0, 0), MZ_OK);
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1500000000);
  EXPECT_EQ(mz_os_set_file_date((dir / "missing").c_str(), 1, 0, 0), MZ_INTERNAL_ERROR);

  EXPECT_EQ(mz_dir_make((dir / "m/n/o").c_str()), MZ_OK);
  EXPECT_EQ(mz_os_is_dir((dir / "m/n").c_str()), MZ_OK);
  EXPECT_EQ(mz_os_is_dir(file.c_str()), MZ_EXIST_ERROR);
  EXPECT_EQ(mz_os_make_symlink((dir / "m/link").c_str(), "n"), MZ_OK);
  EXPECT_EQ(mz_os_is_dir((dir / "m/link").c_str()), MZ_EXIST_ERROR);
  EXPECT_EQ(mz_os_file_exists((dir / "m/link").c_str()), MZ_OK);
  EXPECT_EQ(mz_os_unlink((dir / "m/link").c_str()), MZ_OK);
  EXPECT_EQ(mz_os_unlink((dir / "m/link").c_str()), MZ_OK);
  EXPECT_EQ(mz_os_file_exists((dir / "m/link").c_str()), MZ_INTERNAL_ERROR);
}

TEST(ZipOsText, ConvertsCodePages) {
  struct Case {
    const char* text;
    int32_t encoding;
    const char* expected;  // null: no conversion
  } cases[] = {
      {"caf\x82", 437, "caf\xc3\xa9"},
      {"caf\xc3\xa9", 65001, "caf\xc3\xa9"},
      {"caf\xe9", 65001, nullptr},
      {"caf\xe9", 1252, "caf\xc3\xa9"},
      {"x", 1200, nullptr},
  };
  for (const Case& c : cases) {
    uint8_t* converted = mz_os_utf8_string_create(c.text, c.encoding);
    if (c.expected == nullptr) {
      EXPECT_EQ(converted, nullptr) << c.encoding;
    } else {
      ASSERT_NE(converted, nullptr) << c.encoding;
      EXPECT_STREQ(reinterpret_cast<char*>(converted), c.expected);
    }
    mz_os_utf8_string_delete(&converted);
    EXPECT_EQ(converted, nullptr);
  }
}

}  // namespace

namespace {

TEST(ZipReader, AMissingArchiveFailsAtOnceAndBadInputGetsCodes) {
  test::TempDir dir;
  test::FakeTime time;
  void* reader = mz_zip_reader_create();
  EXPECT_EQ(mz_zip_reader_open_file(reader, (dir / "missing.zip").c_str()), MZ_OPEN_ERROR);
  EXPECT_EQ(time.SleptMilliseconds(), 0);
  ASSERT_TRUE(test::WriteFile(dir / "not.zip", "PK\x03\x04 but nothing more"));
  EXPECT_EQ(mz_zip_reader_open_file(reader, (dir / "not.zip").c_str()), MZ_OPEN_ERROR);
  uint8_t garbage[] = {1, 2, 3};
  EXPECT_EQ(mz_zip_reader_open_buffer(reader, garbage, sizeof garbage, 0), MZ_OPEN_ERROR);
  EXPECT_EQ(mz_zip_reader_goto_first_entry(reader), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_zip_reader_save_all(reader, (dir / "out").c_str()), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_zip_reader_goto_first_entry(nullptr), MZ_PARAM_ERROR);
  mz_zip_reader_delete(&reader);
  EXPECT_EQ(reader, nullptr);
  mz_zip_reader_delete(&reader);
}

TEST(ZipReaderDeathTest, AForeignHandleIsFatal) {
  EXPECT_DEATH(
      {
        uint32_t other[8] = {0x12345678};
        mz_zip_reader_goto_first_entry(other);
      },
      "Class mismatch pointer .*but was 0x12345678");
}

}  // namespace
