/*
 * Runs the file, directory and disk space tasks on small temporary trees and checks the sub-action
 * chosen, the errors, the status, the log and what is left on disk. Documents are put together as
 * JSON text: the fixture fills in the folder and gives each possible result a target of the same
 * name, so the first task started tells the outcome. A table covers the edge cases, each in its
 * own folder. Later tests look at missing arguments, at listings with sub-actions, and at
 * cancelling or releasing a task during a large copy.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/runtime/core-class.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/task/task-type-list.h"

namespace {

// Holds the document builder shared by the tests. RunType works in the fixture's own folder, while
// RunIn takes one from the caller, so that table rows do not see each other's files.
class FilesTest : public test::TasksTest {
 protected:
  // Runs {"main": {"type": TYPE, ARGS}} with every result sub-action given,
  // where "@" in ARGS stands for the temporary folder.
  test::TaskRun RunType(const std::string& type, std::string args) { return RunIn(dir_, type, std::move(args)); }
  test::TaskRun RunIn(const test::TempDir& dir, const std::string& type, std::string args) {
    // The folder's path ends with its separator, so with /tmp/t/ the text "@a" becomes /tmp/t/a.
    // The search goes on behind the inserted path; otherwise an "@" inside the path would be
    // replaced again without end.
    for (size_t at = args.find('@'); at != std::string::npos; at = args.find('@', at + dir.path().size()))
      args.replace(at, 1, dir.path());
    // Each name is used twice, as the argument that names a sub-action and as the task to run for
    // it. A type with a result that is not listed here would start nothing.
    const std::vector<std::string> results = {"equalTo", "notEqualTo", "exists", "missing", "valid", "notValid",
                                              "empty", "notEmpty", "enough", "notEnough", "writable",
                                              "notWritable"};
    // The comma is added only when there are arguments, as the results below bring their own.
    // Without this, an empty list would give two commas in a row and invalid JSON.
    std::string doc = R"({"main": {"type": ")" + type + "\"" + (args.empty() ? "" : ", " + args);
    for (const std::string& result : results) doc += ",\"" + result + "\":\"" + result + "\"";
    // The first brace closes "main", the targets follow beside it, and the last brace closes the
    // document.
    doc += "}" + test::Targets(results) + "}";
    return RunUntilDone(doc);
  }
  // Gives "" when no sub-action ran, the same text a table row uses for no result, so both compare
  // directly.
  std::string Result(const test::TaskRun& run) { return run.started.empty() ? "" : run.started[0]; }
  test::TempDir dir_;
};

// Writes a file, creating its folders.
bool Put(const std::string& path, const std::string& text) {
  // The text is written only after the folders exist; false means that either step failed.
  return Path_CreateDirectory(path.c_str(), true, nullptr) && test::WriteFile(path, text);
}

// Reads the owner's write bit instead of trying to open the file, because root may write to a
// read-only file as well. A path that cannot be read with stat counts as not writable.
bool Writable(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) != 0;
}

// The Part's edges, each a document, a set-up, the result sub-action run,
// the error and what must hold afterwards.
TEST_F(FilesTest, EdgesOfEachType) {
  // One row of the table. The set-up and the check get the row's own folder, and "@" in args
  // stands for that same folder. A row expects at most one error.
  struct Case {
    const char* name;
    std::function<void(const test::TempDir&)> setup;
    const char* type;
    const char* args;
    const char* result;  // "" for none
    const char* error;   // "" for none
    std::function<bool(const test::TempDir&)> check;
  };
  // Makes a set-up that writes one file. The lambda copies the pointers and not the text, so name
  // and text must outlive the table, as string literals do.
  auto file = [](const char* name, const char* text) {
    return [=](const test::TempDir& d) { ASSERT_TRUE(Put(d / name, text)); };
  };
  auto none = [](const test::TempDir&) {};
  // For rows where the result and the error already say everything.
  auto yes = [](const test::TempDir&) { return true; };
  // A target ending in a separator is a folder, so copying "a" to new/sub/ gives new/sub/a. The
  // two rows with a sha256 digest expect that of "abc": upper case still matches, while the
  // content "abd" does not. Some refusals are no errors: moving onto an existing directory, or
  // deleting a filled one with onlyIfEmpty, completes cleanly and leaves the files where they
  // were, so only the check on disk can tell.
  const std::vector<Case> cases = {
      {"copy into a folder by the source's name", file("a", "abc"), "FileCopy",
       R"("sourcePath": "@a", "targetPath": "@new/sub/")", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "new/sub/a") == "abc"; }},
      {"move replaces an existing target",
       [](const test::TempDir& d) { Put(d / "a", "new"), Put(d / "b", "old"); }, "FileMove",
       R"("sourcePath": "@a", "targetPath": "@b")", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "b") == "new" && !Path_Exists((d / "a").c_str()); }},
      {"copy with move true moves", file("a", "x"), "FileCopy",
       R"("sourcePath": "@a", "targetPath": "@b", "move": true)", "", "",
       [](const test::TempDir& d) { return !Path_Exists((d / "a").c_str()); }},
      {"readOnly false clears the copy's read-only bit",
       [](const test::TempDir& d) { Put(d / "a", "x"), chmod((d / "a").c_str(), 0444); }, "FileCopy",
       R"("sourcePath": "@a", "targetPath": "@b", "readOnly": false)", "", "",
       [](const test::TempDir& d) { return Writable(d / "b"); }},
      {"without readOnly the attributes stay as copied",
       [](const test::TempDir& d) { Put(d / "a", "x"), chmod((d / "a").c_str(), 0444); }, "FileCopy",
       R"("sourcePath": "@a", "targetPath": "@b")", "", "", [](const test::TempDir& d) { return !Writable(d / "b"); }},
      {"readOnly true sets it", file("a", "x"), "FileCopy",
       R"("sourcePath": "@a", "targetPath": "@b", "readOnly": true)", "", "",
       [](const test::TempDir& d) { return !Writable(d / "b"); }},
      {"copy of a missing source", none, "FileCopy", R"("sourcePath": "@none", "targetPath": "@b")", "",
       "Platform_Error_Missing", yes},
      {"equal files", [](const test::TempDir& d) { Put(d / "a", "same"), Put(d / "b", "same"); },
       "FileCompare", R"("sourcePath": "@a", "targetPath": "@b")", "equalTo", "", yes},
      {"different files",
       [](const test::TempDir& d) { Put(d / "a", "same"), Put(d / "b", "diff"); },
       "FileCompare", R"("sourcePath": "@a", "targetPath": "@b")", "notEqualTo", "", yes},
      {"compare against the source's name in a folder",
       [](const test::TempDir& d) { Put(d / "a", "1"), Put(d / "in/a", "1"); },
       "FileCompare", R"("sourcePath": "@a", "targetPath": "@in/")", "equalTo", "", yes},
      {"delete a missing file quietly", none, "FileDelete", R"("path": "@none")", "", "", yes},
      {"delete a missing file that must exist", none, "FileDelete", R"("path": "@none", "failIfMissing": true)", "",
       "Platform_Error_AccessInvalid", yes},
      {"delete", file("a", "x"), "FileDelete", R"("path": "@a")", "", "",
       [](const test::TempDir& d) { return !Path_Exists((d / "a").c_str()); }},
      {"exists", file("a", "x"), "FileExists", R"("path": "@a")", "exists", "", yes},
      {"missing", none, "FileExists", R"("path": "@a")", "missing", "", yes},
      {"truncate", file("a", "abcdef"), "FileTruncate", R"("path": "@a", "offset": 2)", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "a") == "ab"; }},
      {"truncate a missing file", none, "FileTruncate", R"("path": "@a", "offset": 2)", "", "Platform_Error_Missing",
       yes},
      {"truncate at a text offset", file("a", "abc"), "FileTruncate", R"("path": "@a", "offset": "two")", "",
       "Task_Error_InvalidArg", [](const test::TempDir& d) { return test::ReadFile(d / "a") == "abc"; }},
      {"hash without an expected digest", file("a", "abc"), "FileHash", R"("path": "@a")", "", "", yes},
      {"hash compared without regard to case", file("a", "abc"), "FileHash",
       R"("path": "@a", "algorithm": "SHA256",
          "expectedDigest": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")",
       "equalTo", "", yes},
      {"hash not equal", file("a", "abd"), "FileHash", R"("path": "@a", "algorithm": "sha256",
          "expectedDigest": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")",
       "notEqualTo", "", yes},
      {"hash of an unknown algorithm", file("a", "abc"), "FileHash", R"("path": "@a", "algorithm": "rot13")", "",
       "Task_Error_InvalidArg", yes},
      {"hash of a missing file", none, "FileHash", R"("path": "@a", "expectedDigest": "00")", "",
       "Platform_Error_Missing", yes},
      {"authenticate an unsigned file", file("a", "abc"), "FileAuthenticate", R"("path": "@a")", "notValid", "", yes},
      {"create a directory with its parents", none, "DirectoryCreate", R"("path": "@x/y/z")", "", "",
       [](const test::TempDir& d) { return Path_DirectoryExists((d / "x/y/z").c_str()); }},
      {"create over a file", file("f", "x"), "DirectoryCreate", R"("path": "@f/y")", "",
       "Platform_Error_AccessInvalid", yes},
      {"copy a tree", file("s/d/a", "1"), "DirectoryCopy", R"("sourcePath": "@s", "targetPath": "@t")", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "t/d/a") == "1"; }},
      {"copy a tree without recursing", file("s/d/a", "1"), "DirectoryCopy",
       R"("sourcePath": "@s", "targetPath": "@t", "recurse": false)", "", "",
       [](const test::TempDir& d) { return !Path_Exists((d / "t/d/a").c_str()); }},
      {"copy a tree keeping what exists",
       [](const test::TempDir& d) { Put(d / "s/a", "new"), Put(d / "t/a", "old"); },
       "DirectoryCopy", R"("sourcePath": "@s", "targetPath": "@t", "overwrite": false)", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "t/a") == "old"; }},
      {"move a tree", file("s/d/a", "1"), "DirectoryMove", R"("sourcePath": "@s", "targetPath": "@t")", "", "",
       [](const test::TempDir& d) { return test::ReadFile(d / "t/d/a") == "1" && !Path_Exists((d / "s").c_str()); }},
      {"move onto an existing directory moves nothing",
       [](const test::TempDir& d) { Put(d / "s/a", "1"), Put(d / "t/b", "2"); },
       "DirectoryMove", R"("sourcePath": "@s", "targetPath": "@t")", "", "",
       [](const test::TempDir& d) { return Path_Exists((d / "s/a").c_str()) && !Path_Exists((d / "t/a").c_str()); }},
      {"delete a non-empty directory only if empty", file("s/a", "1"), "DirectoryDelete",
       R"("path": "@s", "onlyIfEmpty": true)", "", "",
       [](const test::TempDir& d) { return Path_Exists((d / "s/a").c_str()); }},
      {"delete a tree", file("s/d/a", "1"), "DirectoryDelete", R"("path": "@s")", "", "",
       [](const test::TempDir& d) { return !Path_Exists((d / "s").c_str()); }},
      {"delete a missing directory that must exist", none, "DirectoryDelete",
       R"("path": "@s", "failIfMissing": true)", "", "Platform_Error_AccessInvalid", yes},
      {"directory exists", file("s/a", "1"), "DirectoryExists", R"("path": "@s")", "exists", "", yes},
      {"a file is no directory", file("s", "1"), "DirectoryExists", R"("path": "@s")", "missing", "", yes},
      {"only system files count as empty", file("s/.DS_Store", "1"), "DirectoryIsEmpty", R"("path": "@s")", "empty",
       "", yes},
      {"not empty", file("s/a", "1"), "DirectoryIsEmpty", R"("path": "@s")", "notEmpty", "", yes},
      {"a missing directory is empty", none, "DirectoryIsEmpty", R"("path": "@s")", "empty", "", yes},
      {"unless it must exist", none, "DirectoryIsEmpty", R"("path": "@s", "failIfMissing": true)", "",
       "Platform_Error_AccessInvalid", yes},
      {"no bytes are always enough", none, "DiskSpaceCheck", R"("requiredBytes": 0, "path": "@")", "enough", "", yes},
      {"an exabyte is not", none, "DiskSpaceCheck", R"("requiredBytes": 1000000000000000000, "path": "@")", "notEnough", "", yes},
      {"free space of a path without its separator", none, "DiskSpaceCheck",
       R"("requiredBytes": 1, "path": "@x/..")", "enough", "", yes},
      {"free space of a missing folder", none, "DiskSpaceCheck", R"("requiredBytes": 1, "path": "@none")", "",
       "Platform_Error_Missing", yes},
      {"writable list", none, "DirectoryIsWritable", R"("path": ["@", "/proc/1/"])", "notWritable", "", yes},
      {"a missing folder through its parent", none, "DirectoryIsWritable",
       R"("path": "@a/b/c", "recurse": true)", "writable", "", yes},
      {"a missing folder without recursing", none, "DirectoryIsWritable", R"("path": "@a/b/c")", "notWritable", "",
       yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so files left by one cannot change the next; many rows reuse
    // the names a, b and s.
    test::TempDir dir;
    c.setup(dir);
    const test::TaskRun run = RunIn(dir, c.type, c.args);
    EXPECT_TRUE(run.completed);
    EXPECT_EQ(Result(run), c.result) << run.status;
    // The whole list is compared, so a second error beside the expected one fails the row too.
    EXPECT_EQ(run.errors, c.error[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_TRUE(c.check(dir));
    // Gives a copy that was left read-only its write bit back. This has to follow the check, which
    // reads that bit; where there is no "b" the call fails and its result is ignored.
    chmod((dir / "b").c_str(), 0644);
  }
}

TEST_F(FilesTest, HashStatusAndProgress) {
  ASSERT_TRUE(Put(dir_ / "a", "abc"));
  // No algorithm is named, so this also fixes the default: the digest below is the SHA-1 of "abc".
  const test::TaskRun run = RunType("FileHash", R"("path": "@a")");
  EXPECT_NE(run.status.find(R"("actualDigest":"a9993e364706816aba3e25717850c26c9cd0d89d")"), std::string::npos)
      << run.status;
  EXPECT_NE(run.status.find(R"("progress":1)"), std::string::npos) << run.status;
  EXPECT_TRUE(run.log.Has("Actual digest - a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST_F(FilesTest, EveryTypeNamesItsMissingArgument) {
  // Pairs each type with the log line that names the argument it lacks. The error code is the same
  // for all of them, so only the log tells which argument was meant. DirectoryList puts the name
  // in quotes.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"FileCompare", "sourcePath argument not defined"}, {"FileCopy", "sourcePath argument not defined"},
      {"FileMove", "sourcePath argument not defined"},    {"FileDelete", "path argument not defined"},
      {"FileExists", "path argument not defined"},        {"FileTruncate", "offset argument not defined"},
      {"FileHash", "path argument not defined"},          {"FileAuthenticate", "path argument not defined"},
      {"DirectoryCreate", "path argument not defined"},   {"DirectoryCopy", "targetPath argument not defined"},
      {"DirectoryMove", "targetPath argument not defined"}, {"DirectoryDelete", "path argument not defined"},
      {"DirectoryExists", "path argument not defined"},   {"DirectoryIsEmpty", "path argument not defined"},
      {"DiskSpaceCheck", "requiredBytes argument not defined"}, {"DirectoryList", "\"path\" argument not defined"},
      {"DirectoryIsWritable", "path argument not defined"}};
  for (const auto& [type, line] : cases) {
    // Where two are required, the first is given and the second named.
    const std::string name = type;
    // FileTruncate gets its path, so the offset is what is missing; the two directory types get a
    // source and lack the target. The others get nothing and name the first argument they need.
    const std::string args = name == "FileTruncate"                               ? R"("path": "@a")"
                             : name == "DirectoryCopy" || name == "DirectoryMove" ? R"("sourcePath": "@a")"
                                                                                  : "";
    const test::TaskRun run = RunType(type, args);
    EXPECT_TRUE(run.completed) << type;
    // The file "a" is never created, yet no error about a missing file appears: arguments are
    // checked before the disk is touched.
    EXPECT_EQ(run.errors, std::vector<std::string>{"Task_Error_MissingArg"}) << type;
    EXPECT_TRUE(run.log.Has(line)) << type;
  }
}

TEST_F(FilesTest, ListingPublishesEachEntryAndSkipsAsAsked) {
  ASSERT_TRUE(Put(dir_ / "d/one", "1"));
  ASSERT_TRUE(Put(dir_ / "d/.hidden", "22"));
  ASSERT_TRUE(Put(dir_ / "d/sub/x", "1"));
  ASSERT_TRUE(Put(dir_ / "d/locked", "333"));
  // Without the owner's write bit this entry falls under skipReadOnly below.
  chmod((dir_ / "d/locked").c_str(), 0444);
  // The log messages use {name}, {size} and {path}, which the listing provides for the entry at
  // hand.
  const std::string doc = R"({"main": {"type": "DirectoryList", "path": ")" + dir_.path() +
                          R"(d/", "skipReadOnly": true, "forEachFile": "file", "forEachDirectory": "dir"},
      "file": {"type": "Log", "message": "file {name} {size}"}, "dir": {"type": "Log", "message": "dir {path}"}})";
  test::TaskRun run = RunUntilDone(doc);
  EXPECT_TRUE(run.errors.empty());
  std::vector<std::string> started = run.started;
  // Directory order is up to the file system, so the names are sorted before comparing.
  std::sort(started.begin(), started.end());
  // Two starts also show that the listing does not go into subfolders, as sub/x would have started
  // "file" once more.
  EXPECT_EQ(started, (std::vector<std::string>{"dir", "file"}));  // "one" and "sub/": no hidden, no read-only
  EXPECT_NE(run.status.find(R"("directory":")" + dir_.path() + R"(d/")"), std::string::npos) << run.status;

  // A sub-action that fails ends the listing with its record.
  run = RunUntilDone(R"({"main": {"type": "DirectoryList", "path": ")" + dir_.path() +
                     R"(d/*", "skipHidden": false, "forEachFile": "bad"},
      "bad": {"type": "Test", "outcome": "fail", "error": "Bad"}})");
  // With hidden entries included and read-only ones not skipped, several entries could start
  // "bad". A single start shows that the first failure ended the listing.
  EXPECT_EQ(run.started, (std::vector<std::string>{"bad"}));
  EXPECT_TRUE(run.completed);

  // A folder that cannot be listed completes without error.
  run = RunUntilDone(R"({"main": {"type": "DirectoryList", "path": ")" + dir_.path() + R"(none/"}})");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
}

// Sub-actions completing at once, entry after entry: the stack stays flat
// (a call per entry would overflow it long before the end).
TEST_F(FilesTest, ManyEntriesWithSubActionsCompletingAtOnce) {
  // Large enough that nesting one call in another for each entry would use up the stack.
  constexpr int kEntries = 10000;
  const std::string folder = dir_ / "many/";
  ASSERT_TRUE(Path_CreateDirectory(folder.c_str(), false, nullptr));
  for (int i = 0; i < kEntries; ++i) {
    const std::string path = folder + std::to_string(i);
    // Only the entry itself matters, so the files stay empty.
    FILE* out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fclose(out);
  }
  int count = 0;
  auto& workflow = Workflow(R"({"main": {"type": "DirectoryList", "path": ")" + folder +
                            R"(", "forEachFile": "each"}, "each": {"type": "Test", "outcome": "succeed"}})");
  test::TaskRun run = Begin(workflow, "main");
  main_.PumpUntil([&] { return Task_IsCompleted(run.task); }, 120000);
  // Pumping can also end without the condition being met. The count below means something only for
  // a finished listing, so the test stops here otherwise.
  ASSERT_TRUE(Task_IsCompleted(run.task));
  // The comparison adds 1 for each matching line and 0 for the others.
  for (const test::SeenTask& seen : seen_) count += seen.line == "Start:each";
  // Equality catches both skipped entries and entries started twice.
  EXPECT_EQ(count, kEntries);
  EXPECT_EQ(Task_GetErrorCount(run.task), 0);
}

// Picks out one class by the tag at the head of each tracked instance. It has to stay in step with
// the handler's own tag, since the release case below waits until no such instance is left. The
// first argument is not used.
bool IsCopyHandler(void*, void* handle) { return static_cast<ClassStruct*>(handle)->tag == 0xc2768bc0; }

// Finds a task type by its text. The result points into the shared table, so it must not be freed;
// an unknown name gives null.
const ITask* Type(const char* name) {
  for (const ITask& type : kDefaultTaskInterfaces)
    if (std::string(type.type) == name) return &type;
  return nullptr;
}

// A large copy cancelled mid-way ends with the cancel alone and no partial
// target; a task released mid-copy leaves its body running to its end, and
// nothing of the handler is touched afterwards (the sanitizer would say).
TEST_F(FilesTest, CancelAndReleaseDuringALargeCopy) {
  const std::string big = dir_ / "big";
  ASSERT_TRUE(Put(big, "x"));
  // Extends the one-byte file to 256 * 1048576 = 268435456 bytes without writing them, so there is
  // a long copy to interrupt at little cost. The file has to exist first, as truncate does not
  // create it.
  ASSERT_EQ(truncate(big.c_str(), 256ll << 20), 0);
  // The cancelled copy goes first and must leave no target, so the second pass again starts
  // without one.
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "cancelled");
    // Built by hand and not from a workflow, so that this test owns the task and decides when it
    // is released.
    Task* task = Task_Create();
    Task_SetInterface(task, Type(release ? "FileMove" : "FileCopy"));
    void* arguments = Task_GetDictionaryHandle(task);
    Dictionary_SetStringByKey(arguments, "sourcePath", big.c_str());
    Dictionary_SetStringByKey(arguments, "targetPath", (dir_ / "copy").c_str());
    Dictionary_SetBooleanByKey(arguments, "move", false);
    Task_Start(task);
    // The status may still be null at first, so it is tested before the lookup. Waiting for a
    // progress value makes sure that the copy has begun before it is cancelled or released.
    main_.PumpUntil([&] { return Task_GetStatusDictionaryHandle(task) != nullptr &&
                                 Dictionary_ContainsPath(Task_GetStatusDictionaryHandle(task), "progress"); });
    if (release) {
      Task_Release(&task);
      // The body goes on without its task, so the test waits for the handler to disappear. Leaving
      // earlier would end the test while the copy still uses its folder.
      EXPECT_TRUE(main_.PumpUntil([] { return !Class_AnyTrackedInstance(IsCopyHandler, nullptr); }));
      // The checks below need the task, which is gone in this case.
      continue;
    }
    Task_Cancel(task);
    main_.PumpUntil([&] { return Task_IsCompleted(task); });
    EXPECT_TRUE(Task_IsCompleted(task));
    // Exactly one error: the interrupted copy must not add a failure of its own to the cancel.
    EXPECT_EQ(Task_GetErrorCount(task), 1);
    EXPECT_TRUE(Task_HasError(task, "Task_Error_Cancelled"));
    // What had been copied by then must be removed, not left as a shorter file under the target's
    // name.
    EXPECT_FALSE(Path_Exists((dir_ / "copy").c_str()));
    Task_Release(&task);
  }
}

}  // namespace
