/*
 * Checks a task that compares a folder with the list of files in a metafile and starts "valid" or
 * "notValid", or fails when the list itself cannot be used. The fixture builds a small tree with
 * fixed sizes and times, Check writes the metafile beside it and runs the task, and Result gives
 * the target that was started. A table covers changes to the tree and to the list; signatures,
 * missing arguments and the coarse file times of FAT have tests of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/files/path-fs.h"
#include "tests/support/mounted_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

// The records kA and kB and several table rows repeat this number as text, so they must change
// with it. It has to stay even, as the FAT test relies on kMtime + 1 being an odd second.
constexpr long kMtime = 1609459200;

class RepositoryFileCheckTest : public test::TasksTest {
 public:
  // A tree "tree/" with "a" (5 bytes), "d/b" (3 bytes), both at kMtime, and
  // the link "l" to "a".
  RepositoryFileCheckTest() { MakeTree(); }
  // Starts from nothing each time, because table rows delete files or add links; a link left over
  // would also make the symlink call fail. "outside" is removed too, since one row creates it.
  void MakeTree() {
    std::filesystem::remove_all(dir_ / "tree");
    std::filesystem::remove_all(dir_ / "outside");
    Put("tree/a", "12345");
    Put("tree/d/b", "xyz");
    EXPECT_EQ(symlink("a", (dir_ / "tree/l").c_str()), 0);
  }
  void Put(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    // The path given is that of the file, which is then written at the same place, so the call has
    // to create just the folders above it.
    ASSERT_TRUE(Path_CreateDirectory(path.c_str(), true, nullptr));
    ASSERT_TRUE(test::WriteFile(path, text));
    const timeval times[2] = {{kMtime, 0}, {kMtime, 0}};
    // The time is set after the write, which would otherwise leave the current time on the file.
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  // Unsigned metafiles: "authenticate" false unless `extra` says otherwise.
  test::TaskRun Check(const std::string& metafile, const std::string& extra = R"(, "authenticate": false)") {
    // The metafile lies next to "tree", not in it, and is overwritten by each call.
    EXPECT_TRUE(test::WriteFile(dir_ / "meta.json", metafile));
    return RunUntilDone(R"({"main": {"type": "RepositoryFileCheck", "metafile": ")" + dir_ / "meta.json" +
                        R"(", "path": ")" + dir_ / "tree" + "\"" + extra +
                        R"(, "valid": "valid", "notValid": "notValid"})" + test::Targets({"valid", "notValid"}) +
                        "}");
  }
  // Empty when no target was started, which is how a failed check shows.
  std::string Result(const test::TaskRun& run) { return run.started.empty() ? "" : run.started[0]; }
  test::TempDir dir_;
};

// The records differ in form on purpose: here the size is a number and the time a string with a
// fraction, in kB it is the other way round. Both forms must be accepted.
const std::string kA = R"({"name": "a", "size": 5, "mtime": "1609459200.000000000"})";
const std::string kB = R"({"name": "d/b", "size": "3", "mtime": 1609459200})";
// A link is listed by its target, with size 0 and no time.
const std::string kL = R"({"name": "l", "link": "a", "attr": 8, "size": 0})";

std::string Files(const std::string& records) { return R"({"id": "v1", "files": [)" + records + "]}"; }

TEST_F(RepositoryFileCheckTest, ResultsAndFailures) {
  // Rows with a result expect no error, "notValid" included: a tree that differs is an answer,
  // while a metafile that cannot be used is a failure. Only whole seconds count, as the row with
  // 1609459200.7 shows, and a listed link is compared by its target.
  const struct {
    const char* name;
    std::function<void(RepositoryFileCheckTest*)> setup;
    std::string metafile;
    std::string extra;
    const char* result;  // "" when the task fails
    const char* line;    // a log line that must be there ("" none)
  } rows[] = {
      {"all present", nullptr, Files(kA + "," + kB + "," + kL), R"(, "authenticate": false)", "valid", ""},
      {"caseless keys", nullptr, R"({"FILES": [{"Name": "a", "SIZE": 5, "MTime": 1609459200.7}]})", "", "valid", ""},
      {"items that are no records are skipped", nullptr, Files("7, \"x\", " + kA), "", "valid", ""},
      {"a missing file", [](RepositoryFileCheckTest* t) { unlink((t->dir_ / "tree/a").c_str()); }, Files(kA + "," + kB),
       "", "notValid", "File does not exist - "},
      {"another size", nullptr, Files(R"({"name": "a", "size": 6, "mtime": 1609459200})"), "", "notValid",
       "File size does not match - "},
      {"another second", nullptr, Files(R"({"name": "a", "size": 5, "mtime": 1609459201})"), "", "notValid",
       "File modified time does not match - "},
      {"times not compared", nullptr, Files(R"({"name": "a", "size": 5, "mtime": 1})"), R"(, "timestamp": false, "authenticate": false)",
       "valid", ""},
      {"mtime not needed without times", nullptr, Files(R"({"name": "a", "size": 5})"), R"(, "timestamp": false, "authenticate": false)",
       "valid", ""},
      {"a link to elsewhere", nullptr, Files(R"({"name": "l", "link": "d/b", "size": 0})"), "", "notValid",
       "File link does not match - "},
      {"a file where a link is listed", nullptr, Files(R"({"name": "a", "link": "d/b", "size": 0})"), "", "notValid",
       "File link does not match - "},
      {"a link where a file is listed", nullptr, Files(R"({"name": "l", "size": 1, "mtime": 1609459200})"), "",
       "notValid", "File does not exist - "},
      {"a linked folder is not followed",
       [](RepositoryFileCheckTest* t) {
         // The file behind the link has the listed size and time, so the row can fail only because
         // the folder "e" is a link.
         t->Put("outside/b", "xyz");
         ASSERT_EQ(symlink((t->dir_ / "outside").c_str(), (t->dir_ / "tree/e").c_str()), 0);
       },
       Files(R"({"name": "e/b", "size": 3, "mtime": 1609459200})"), "", "notValid", "File does not exist - "},
      {"no content folder", [](RepositoryFileCheckTest* t) { std::filesystem::remove_all(t->dir_ / "tree"); },
       Files(kA), "", "notValid", "File does not exist - "},
      {"a name outside the tree", nullptr, Files(R"({"name": "../meta.json", "size": 1, "mtime": 1})"), "", "",
       "Invalid metafile format (name outside the content folder)"},
      {"no size", nullptr, Files(R"({"name": "a", "mtime": 1})"), "", "", "Invalid metafile format (missing name or size)"},
      {"no mtime", nullptr, Files(R"({"name": "a", "size": 5})"), "", "", "Invalid metafile format (missing mtime)"},
      {"empty list", nullptr, Files(""), "", "", ""},
      {"no list", nullptr, R"({"files": {"a": 1}})", "", "", ""},
      {"no json", nullptr, "files: []", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTree();
    if (row.setup) row.setup(this);
    // An empty `extra` stands for the default of Check, which turns authentication off. A row with
    // its own `extra` replaces that default and has to repeat the setting.
    const test::TaskRun run = row.extra.empty() ? Check(row.metafile) : Check(row.metafile, row.extra);
    EXPECT_TRUE(run.completed);
    EXPECT_TRUE(run.log.Has("Checking repository files - " + dir_ / "tree"));
    if (*row.result != '\0') {
      EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : run.errors[0]);
      EXPECT_EQ(Result(run), row.result);
    } else {
      EXPECT_TRUE(run.HasError("RepositoryFileCheck_Error_MetaFile"));
      EXPECT_EQ(Result(run), "");
    }
    if (*row.line != '\0') {
      EXPECT_TRUE(run.log.Has(row.line));
    }
  }
}

TEST_F(RepositoryFileCheckTest, AnUnsignedMetafileIsRefusedWhereSignaturesAreRequired) {
  // The empty string is passed on purpose: it replaces the default argument, so "authenticate" is
  // absent and the task applies its own default, which demands a signature.
  const test::TaskRun run = Check(Files(kA), "");
  EXPECT_TRUE(run.HasError("RepositoryFileCheck_Error_MetaFile"));
  EXPECT_TRUE(run.HasError("Json_Error_DecodeSignature"));
}

TEST_F(RepositoryFileCheckTest, MissingMetafileAndArguments) {
  test::TaskRun run = RunUntilDone(R"({"main": {"type": "RepositoryFileCheck", "metafile": ")" + dir_ / "none.json" +
                                   R"(", "path": ")" + dir_.path() + R"("}})");
  EXPECT_TRUE(run.HasError("RepositoryFileCheck_Error_MetaFile"));
  run = RunUntilDone(R"({"main": {"type": "RepositoryFileCheck", "metafile": "x.json"}})");
  EXPECT_TRUE(run.HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(run.log.Has("path argument not defined"));
}

// FAT keeps even seconds only: a file dated at an odd second holds the
// second before, which is its listed time as FAT can hold it; a time two
// seconds off is still another time.
TEST_F(RepositoryFileCheckTest, OnFatTimesCompareAtItsTwoSeconds) {
  // Clears the place for the mount, so the ordinary tree does not lie beneath it.
  std::filesystem::remove_all(dir_ / "tree");
  test::MountedFileSystem fat(test::MountedFileSystem::kFat, dir_ / "tree", dir_ / "scratch");
  // Mounting may not be possible on the machine, and the test is then skipped, not failed.
  if (!fat.ok()) GTEST_SKIP() << "no FAT mount here: " << fat.failure();
  ASSERT_TRUE(test::WriteFile(dir_ / "tree/a", "12345"));
  // An odd second, 1609459201, which FAT stores as 1609459200.
  const timeval times[2] = {{kMtime + 1, 0}, {kMtime + 1, 0}};
  ASSERT_EQ(utimes((dir_ / "tree/a").c_str(), times), 0);
  const struct {
    const char* mtime;
    // Listed times are brought down to an even second as well: 1609459201 and 1609459201.9 become
    // 1609459200 and match, while 1609459203 becomes 1609459202 and does not.
    const char* result;
  } rows[] = {{"1609459201", "valid"}, {"1609459201.9", "valid"}, {"1609459200", "valid"}, {"1609459203", "notValid"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mtime);
    const test::TaskRun run = Check(Files(std::string(R"({"name": "a", "size": 5, "mtime": ")") + row.mtime + "\"}"));
    EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : run.errors[0]);
    EXPECT_EQ(Result(run), row.result);
  }
}

}  // namespace
