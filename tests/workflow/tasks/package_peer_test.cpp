// The PKG task with the real package installer: a package of dpkg-deb
// --build installed by dpkg into a root folder of the test (--root), its
// progress lines in order; a damaged package fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/notify/notification.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/tasks/package.h"

namespace {

// Keeps blanks in a path together for the shell. A single quote inside the text is not escaped, so
// paths must not contain one.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

class PackagePeer : public test::TasksTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg", "dpkg-deb"})
      if (!test::HasTool(tool)) GTEST_SKIP() << tool << " missing";
    // Both names contain a blank on purpose of coverage: a path split at blanks anywhere on the
    // way to dpkg would make the install fail.
    root_ = dir_ / "root dir";
    deb_ = dir_ / "hello package.deb";
    // dpkg expects its database below the root it is given, here the info and updates folders and
    // an empty status file, meaning nothing is installed yet. dpkg-deb takes DEBIAN/control as the
    // description and packs the rest of src as contents, so the file ends up at opt/hello/file
    // under the root.
    ASSERT_TRUE(test::RunShell("cd " + Quote(dir_.path()) + " && mkdir -p src/DEBIAN src/opt/hello " + Quote(root_) +
                               "/var/lib/dpkg/info " + Quote(root_) + "/var/lib/dpkg/updates && touch " + Quote(root_) +
                               "/var/lib/dpkg/status && printf 'Package: tarnex-hello\\nVersion: 1.0\\nArchitecture: "
                               "all\\nMaintainer: t <t@example.com>\\nDescription: test\\n' > src/DEBIAN/control && "
                               "echo hi > src/opt/hello/file && dpkg-deb --build src " + Quote(deb_) + " >/dev/null")
                    .has_value());
  }
  void TearDown() override { Package_SetInstaller(nullptr); }
  test::TaskRun Install(const std::string& path, const std::string& extra) {
    // The extra text follows the target directly, so it has to start with a comma.
    return AwaitPolling(Begin(R"({"main": {"type": "PKG", "path": ")" + path + R"(", "target": ")" + root_ + "\"" +
                              extra + "}}"));
  }
  test::TempDir dir_;
  std::string root_;
  std::string deb_;
};

TEST_F(PackagePeer, InstallsIntoATargetRootWithProgressInOrder) {
  std::vector<std::string> seen;
  auto record = [](void* user, const char*, const char*, const char*, void* status) {
    double progress = 0;
    const char* text = nullptr;
    // A status may carry a progress, a text or both, and each is recorded by itself. Four
    // characters are kept, so 0.5 is noted as 0.50.
    if (status != nullptr && Dictionary_GetFloatByKey(status, "progress", &progress))
      static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(progress).substr(0, 4));
    if (status != nullptr && Dictionary_GetStringPtrByKey(status, "status", &text) && text != nullptr)
      static_cast<std::vector<std::string>*>(user)->push_back(text);
    return true;
  };
  NotificationCenter_AddObserver("Task", "Status", &seen, record);
  // The log option keeps dpkg's own log inside the test folder, and --force-not-root lets it go on
  // when the test does not run as root.
  const test::TaskRun run = Install(deb_, R"(, "arguments": "--log=)" + (dir_ / "dpkg.log") + R"( --force-not-root", "logFilename": ")" +
                                         (dir_ / "out.log") + "\"");
  NotificationCenter_RemoveObserver("Task", "Status", &seen, record);
  EXPECT_TRUE(run.errors.empty()) << run.status;
  EXPECT_EQ(test::ReadFile(root_ + "/opt/hello/file"), "hi\n");
  std::vector<std::string> steps;
  // Neighbouring repeats are folded first, then steps outside the expected list are dropped. Order
  // is still checked, since an expected step that comes twice or too early stays in the result and
  // breaks the comparison.
  for (const std::string& item : seen)
    if (steps.empty() || steps.back() != item) steps.push_back(item);
  // The fractions stand for the states half-installed, unpacked, half-configured and installed;
  // the texts come from the lines that name the operation about to run.
  const std::vector<std::string> expected = {"install: tarnex-hello", "0.25", "0.50", "configure: tarnex-hello", "0.75",
                                             "1.00"};
  std::vector<std::string> ordered;
  for (const std::string& step : steps)
    if (std::find(expected.begin(), expected.end(), step) != expected.end()) ordered.push_back(step);
  EXPECT_EQ(ordered, expected);
  EXPECT_NE(test::ReadFile(dir_ / "out.log").find("status: tarnex-hello: installed"), std::string::npos);
  EXPECT_TRUE(run.log.Has("Installer " + deb_ + " -> " + root_));
  EXPECT_NE(test::ReadFile(dir_ / "dpkg.log").find("status installed tarnex-hello"), std::string::npos);
}

TEST_F(PackagePeer, ADamagedPackageFailsAndLogsOnlyThen) {
  // The cut file begins like the real package but ends early, so dpkg cannot unpack it.
  ASSERT_TRUE(test::RunShell("head -c 300 " + Quote(deb_) + " > " + Quote(dir_ / "cut.deb")).has_value());
  // A log of an earlier run is replaced, not partly kept.
  ASSERT_TRUE(test::WriteFile(dir_ / "err.log", std::string(100000, '#')));
  const std::string logs = R"(, "logOnlyErrors": true, "logFilename": ")";
  test::TaskRun run = Install(dir_ / "cut.deb", logs + (dir_ / "err.log") + "\"");
  EXPECT_FALSE(run.errors.empty());
  // The old log is far longer than the new one, so writing over its start without emptying it
  // would leave # characters behind.
  EXPECT_EQ(test::ReadFile(dir_ / "err.log").find("###"), std::string::npos);
  EXPECT_FALSE(Path_Exists((root_ + "/opt/hello").c_str()));

  run = Install(deb_, logs + (dir_ / "ok.log") + "\"");
  EXPECT_TRUE(run.errors.empty()) << run.status;
  // With logOnlyErrors a successful install leaves no file at all, not even an empty one.
  EXPECT_FALSE(Path_Exists((dir_ / "ok.log").c_str()));
  EXPECT_TRUE(RunUntilDone(R"({"main": {"type": "PKG"}})").HasError("Task_Error_MissingArg"));
}

}  // namespace
