// File, directory and zip tasks against real peers: cmp, cp -a with diff -r,
// sha1sum and sha256sum, python's zlib and zipfile, zip and unzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/notify/notification.h"
#include "tests/support/fake_time.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

// Single quotes keep the shell from splitting or expanding a path. The text itself must hold no
// single quote, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Builds inputs with shell tools, runs a task on them and lets a second tool judge the result.
// Everything is made below dir_, except for one tree in /dev/shm.
class FilesPeer : public test::TasksTest {
 protected:
  void SetUp() override {
    // The first tool not found skips the test, so its body does not run on a machine without the
    // peers.
    for (const char* tool : {"cmp", "cp", "diff", "sha1sum", "sha256sum", "python3", "zip", "unzip"})
      if (!test::HasTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  // A command without a result becomes "<failed>", which matches no expected output; set-up steps
  // compare against it to stop early. Output keeps its final newline, hence "same\n" in the
  // checks.
  std::string Sh(const std::string& command) { return test::RunShell(command).value_or("<failed>"); }
  // A tree with nested folders, a link, an empty file, a mode and a few
  // larger random files.
  void MakeTree(const std::string& root) {
    // The steps are joined by &&, so one that fails fails the whole set-up. The link is relative
    // and therefore still resolves inside a copy of the tree.
    ASSERT_NE(Sh("mkdir -p " + Quote(root) + "/a/b/c " + Quote(root) + "/empty && cd " + Quote(root) +
                 " && head -c 300000 /dev/urandom > a/big && : > a/b/none && echo hi > a/b/c/t && chmod 640 a/b/c/t"
                 " && ln -s b/c/t a/link && echo 1 > top"),
              "<failed>");
  }
  // The body is the inside of "main" without its braces; both closing braces are added here.
  // Documents with further tasks beside "main" cannot use this and call RunUntilDone themselves.
  test::TaskRun Task(const std::string& body) { return RunUntilDone(R"({"main": {)" + body + "}}"); }
  test::TempDir dir_;
};

TEST_F(FilesPeer, CopiesAndMovesMatchCpAndDiff) {
  const std::string src = dir_ / "src";
  MakeTree(src);
  ASSERT_NE(Sh("cp -a " + Quote(src) + " " + Quote(dir_ / "peer")), "<failed>");
  test::TaskRun run = Task(R"("type": "DirectoryCopy", "sourcePath": ")" + src + R"(", "targetPath": ")" +
                           (dir_ / "ours") + "\"");
  EXPECT_TRUE(run.errors.empty());
  // The echo runs only when diff finds no difference, so "same" alone proves equality. Without
  // --no-dereference diff would follow a/link and compare what it points to instead of the link.
  EXPECT_EQ(Sh("diff -r --no-dereference " + Quote(dir_ / "peer") + " " + Quote(dir_ / "ours") + " && echo same"),
            "same\n");
  // cp -a keeps modes and times: so does the copy.
  EXPECT_EQ(Sh("cd " + Quote(dir_.path()) + " && stat -c '%a %Y' peer/a/b/c/t ours/a/b/c/t | uniq | wc -l"), "1\n");

  // A move through /dev/shm crosses file systems when /tmp is another one.
  const std::string shm = "/dev/shm/tarnex-move-" + std::to_string(getpid());
  // The process id in the target's name keeps runs apart. The source must be gone afterwards, and
  // the moved tree is compared with cp's copy, because ours no longer exists.
  run = Task(R"("type": "DirectoryMove", "sourcePath": ")" + (dir_ / "ours") + R"(", "targetPath": ")" + shm + "\"");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_FALSE(Path_Exists((dir_ / "ours").c_str()));
  EXPECT_EQ(Sh("diff -r --no-dereference " + Quote(dir_ / "peer") + " " + Quote(shm) + " && echo same"), "same\n");
  // Takes one file back out of the moved tree; the copy further down uses it as its source.
  run = Task(R"("type": "FileMove", "sourcePath": ")" + shm + R"(/a/big", "targetPath": ")" + (dir_ / "big") + "\"");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(Sh("cmp " + Quote(dir_ / "big") + " " + Quote(dir_ / "peer/a/big") + " && echo same"), "same\n");
  // This tree lies outside dir_, so it is removed by hand.
  Sh("rm -rf " + Quote(shm));

  run = Task(R"("type": "FileCopy", "sourcePath": ")" + (dir_ / "big") + R"(", "targetPath": ")" +
             (dir_ / "copy") + "\"");
  EXPECT_EQ(Sh("cmp " + Quote(dir_ / "big") + " " + Quote(dir_ / "copy") + " && echo same"), "same\n");
  EXPECT_NE(run.status.find(R"("progress":1)"), std::string::npos);
}

TEST_F(FilesPeer, ComparesAndDigestsMatchCmpAndShaSum) {
  const std::string a = dir_ / "a", b = dir_ / "b";
  // Both files have 200000 bytes. Offset 199999 is the last one, and notrunc keeps dd from cutting
  // the file there, so at most the final byte differs and a compare that stops early would miss
  // it.
  ASSERT_NE(Sh("head -c 200000 /dev/urandom > " + Quote(a) + " && cp " + Quote(a) + " " + Quote(b) +
               " && printf 'x' | dd of=" + Quote(b) + " bs=1 seek=199999 conv=notrunc 2>/dev/null"),
            "<failed>");
  // The random last byte may already be an "x" (1 chance in 256), which leaves the files equal. So
  // cmp decides what to expect.
  const bool peer_equal = test::RunShell("cmp -s " + Quote(a) + " " + Quote(b)).has_value();
  // This text closes "main" itself, since the two target tasks have to follow as its siblings.
  const std::string compare = R"("type": "FileCompare", "sourcePath": ")" + a + R"(", "targetPath": ")" + b +
                              R"(", "equalTo": "same", "notEqualTo": "other"})" + test::Targets({"same", "other"});
  test::TaskRun run = RunUntilDone(R"({"main": {)" + compare + "}");
  EXPECT_EQ(run.started, std::vector<std::string>{peer_equal ? "same" : "other"});

  for (const char* algorithm : {"sha1", "sha256", "CRC"}) {
    SCOPED_TRACE(algorithm);
    // The name plus "sum" gives the tool, as in sha1sum, and cut keeps the digest without the file
    // name. The CRC comes from zlib as eight hex digits, with leading zeros kept.
    std::string expected =
        algorithm[0] == 'C'
            ? Sh("/usr/bin/python3 -c 'import zlib,sys; print(\"%08x\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                 Quote(a))
            : Sh(std::string(algorithm) + "sum " + Quote(a) + " | cut -d' ' -f1");
    // Drops the final newline: for "ab\n" the last other character is at 1, so erasing starts at
    // 2.
    expected.erase(expected.find_last_not_of('\n') + 1);
    run = Task(R"("type": "FileHash", "algorithm": ")" + std::string(algorithm) + R"(", "path": ")" + a + "\"");
    EXPECT_NE(run.status.find(R"("actualDigest":")" + expected + "\""), std::string::npos) << run.status;
  }
}

// Archives of Info-ZIP's zip extract to unzip's trees.
TEST_F(FilesPeer, UnzipGivesUnzipsTree) {
  const std::string src = dir_ / "src";
  MakeTree(src);
  // With -y zip stores links as links, as the tree comparison needs. Zipping "." from inside src
  // keeps entry names relative to the tree.
  ASSERT_NE(Sh("cd " + Quote(src) + " && zip -q -r -y ../a.zip . && mkdir ../peer && cd ../peer && unzip -q -o ../a.zip"),
            "<failed>");
  test::TaskRun run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "a.zip") + R"(", "outputDirectory": ")" +
                           (dir_ / "ours") + "\"");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(Sh("diff -r --no-dereference " + Quote(dir_ / "peer") + " " + Quote(dir_ / "ours") + " && echo same"),
            "same\n");
  EXPECT_NE(run.status.find(R"("progress":1)"), std::string::npos);

  // Only the entries under one folder, case ignored; the total counts them.
  run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "a.zip") + R"(", "pathInZip": "A/B/*", "outputDirectory": ")" +
             (dir_ / "part") + "\"");
  EXPECT_TRUE(run.errors.empty());
  // The pattern picks entries but does not shorten them: they keep their a/b/ folders below the
  // output. The files top and a/big are left out.
  EXPECT_EQ(Sh("cd " + Quote(dir_ / "part") + " && find . -type f | sort"), "./a/b/c/t\n./a/b/none\n");

  run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "none.zip") + R"(", "outputDirectory": ")" + (dir_ / "x") + "\"");
  EXPECT_EQ(run.errors, std::vector<std::string>{"Unzip_Error_Open"});
  run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "a.zip") + "\"");
  EXPECT_EQ(run.errors, std::vector<std::string>{"Task_Error_MissingArg"});
}

TEST_F(FilesPeer, UnzipPasswordsAndHostileEntries) {
  ASSERT_NE(Sh("cd " + Quote(dir_.path()) + " && echo secret-text > s && zip -q -P pw enc.zip s"), "<failed>");
  const std::string base = R"("type": "Unzip", "path": ")" + (dir_ / "enc.zip") + R"(", "outputDirectory": ")" +
                           (dir_ / "out") + "\"";
  EXPECT_EQ(Task(base + R"(, "password": "")").errors, std::vector<std::string>{"Unzip_Error_Extract"});
  // A wrong password shows up while extracting, not while opening, so the error differs from that
  // of a missing archive.
  EXPECT_EQ(Task(base + R"(, "password": "wrong")").errors, std::vector<std::string>{"Unzip_Error_Extract"});
  // Uses the same output folder as the failed attempts, which must not stand in the way of the
  // right password.
  EXPECT_TRUE(Task(base + R"(, "password": "pw")").errors.empty());
  EXPECT_EQ(test::ReadFile(dir_ / "out/s"), "secret-text\n");

  // An entry climbing out of the folder is refused; nothing lands outside.
  ASSERT_NE(Sh("cd " + Quote(dir_.path()) + " && /usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('slip.zip','w'); "
               "z.writestr('ok', 'fine'); z.writestr('../slipped', 'bad'); z.close()\""),
            "<failed>");
  const test::TaskRun run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "slip.zip") + R"(", "outputDirectory": ")" +
                                 (dir_ / "in/deep") + "\"");
  EXPECT_EQ(run.errors, std::vector<std::string>{"Unzip_Error_Extract"});
  // From in/deep, the entry ../slipped would resolve to in/slipped, so that is the place to look.
  EXPECT_FALSE(Path_Exists((dir_ / "in/slipped").c_str()));
}

// Entry names longer than the system allows: one of 300 "a"s, and one not
// marked UTF-8 whose 103 code page 437 bytes grow past 255 bytes in UTF-8.
// Extraction fails at once with the extraction error: no open is retried.
TEST_F(FilesPeer, UnzipEntryNamesTooLongFailAtOnce) {
  // Python writes the plain Q name without the UTF-8 mark. Swapping each Q for one byte 0xb0 keeps
  // all lengths and offsets valid and changes every copy of the name in the archive. That byte
  // becomes three in UTF-8, so the file name grows to 4 + 103 * 3 = 313 bytes.
  ASSERT_NE(Sh("cd " + Quote(dir_.path()) + " && /usr/bin/python3 -c \"import zipfile\n"
               "z = zipfile.ZipFile('long.zip', 'w'); z.writestr('a' * 300, 'x'); z.close()\n"
               "z = zipfile.ZipFile('cp437.zip', 'w'); z.writestr('dir/b.tx' + 'Q' * 103, 'x'); z.close()\n"
               "raw = open('cp437.zip', 'rb').read().replace(b'Q' * 103, b'\\xb0' * 103)\n"
               "open('cp437.zip', 'wb').write(raw)\""),
            "<failed>");
  for (const char* archive : {"long.zip", "cp437.zip"}) {
    SCOPED_TRACE(archive);
    // Made before the task runs, so that a wait between attempts would be counted.
    test::FakeTime time;
    const test::TaskRun run = Task(R"("type": "Unzip", "path": ")" + (dir_ / archive) + R"(", "outputDirectory": ")" +
                                   (dir_ / "out") + "\"");
    EXPECT_EQ(run.errors, std::vector<std::string>{"Unzip_Error_Extract"});
    EXPECT_EQ(time.SleptMilliseconds(), 0) << "an open that cannot succeed is not retried";
    EXPECT_EQ(Sh("find " + Quote(dir_ / "out") + " -type f 2>/dev/null | wc -l"), "0\n");
  }
}

// One large entry: overall progress stays 0 until it is finished, then 1.
TEST_F(FilesPeer, UnzipProgressOfOneLargeEntryAndCancel) {
  ASSERT_NE(Sh("cd " + Quote(dir_.path()) + " && head -c 50000000 /dev/zero > big && zip -q one.zip big && rm big"),
            "<failed>");
  std::vector<double> progress;
  // Captures nothing; the vector to fill arrives through the user pointer. Notifications without a
  // status or a progress value are passed over.
  auto record = [](void* user, const char*, const char*, const char*, void* status) {
    double value = 0;
    if (status != nullptr && Dictionary_GetFloatByKey(status, "progress", &value))
      static_cast<std::vector<double>*>(user)->push_back(value);
    return true;
  };
  NotificationCenter_AddObserver("Task", "Status", &progress, record);
  test::TaskRun run = Task(R"("type": "Unzip", "path": ")" + (dir_ / "one.zip") + R"(", "outputDirectory": ")" +
                           (dir_ / "out") + "\"");
  // Must name the same pointer and function as the registration. Left in place, it would also
  // record the later runs of this test.
  NotificationCenter_RemoveObserver("Task", "Status", &progress, record);
  EXPECT_TRUE(run.errors.empty());
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), -1);
  EXPECT_EQ(progress.back(), 1);
  // The first value is -1 and the last is 1, both checked above. With a single entry there is no
  // fraction in between.
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_TRUE(progress[i] == 0 || progress[i] == 1) << progress[i];

  // Many entries, cancelled at once: the cancel alone, and not every entry.
  ASSERT_NE(Sh("cd " + Quote(dir_.path()) + " && mkdir many && cd many && seq 1 2000 | xargs touch && zip -q ../many.zip *"),
            "<failed>");
  // Cancelled before the start arrives: no body runs at all.
  const std::string many = R"({"main": {"type": "Unzip", "path": ")" + (dir_ / "many.zip") +
                           R"(", "outputDirectory": ")";
  // The shared text stops inside the outputDirectory string, so each use adds its own folder and
  // closes the document.
  run = Begin(many + (dir_ / "early") + "\"}}");
  Task_Cancel(run.task);
  run = Await(std::move(run));
  EXPECT_EQ(run.errors, std::vector<std::string>{"Task_Error_Cancelled"});
  // Lets work that is still queued run, so a late start would show up as a folder.
  Settle();
  EXPECT_FALSE(Path_Exists((dir_ / "early").c_str()));
  // Cancelled while extracting.
  run = Begin(many + (dir_ / "cut") + "\"}}");
  // A progress value shows that the body has started, which sets this case apart from the one
  // above.
  main_.PumpUntil([&] { return Dictionary_ContainsPath(Task_GetStatusDictionaryHandle(run.task), "progress"); });
  Task_Cancel(run.task);
  run = Await(std::move(run));
  EXPECT_EQ(run.errors, std::vector<std::string>{"Task_Error_Cancelled"});
  // Any count but the full 2000 will do, as the moment of the cancel varies between runs.
  EXPECT_NE(Sh("ls " + Quote(dir_ / "cut") + " 2>/dev/null | wc -l"), "2000\n");
}

}  // namespace
