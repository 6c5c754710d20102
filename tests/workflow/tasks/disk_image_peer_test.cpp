// Disk image tasks with stand-in mount and umount programs (shell scripts
// that record their arguments) and, where loop devices work, with the real
// tools on an ISO 9660 image of genisoimage and a squashfs image of
// mksquashfs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "core/files/path-fs.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/tasks/disk-image.h"

namespace {

// Keeps blanks and shell characters literal. A single quote inside the text is not escaped, so it
// may be used just for paths without one.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Text after the last newline is dropped: "a\nb" gives just "a". The scripts end each argument
// with a newline, so no argument is lost.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Puts recording shell scripts in the place of mount and umount and moves the mount root into a
// temporary folder. A test sets a tool's exit code by writing its .code file and reads the
// arguments it got from its .args file.
class DiskImagePeer : public test::TasksTest {
 protected:
  void SetUp() override {
    // The slash at the end matters, as the tests append names directly to root_.
    root_ = dir_ / "volumes/";
    DiskImage_SetMountRoot(root_.c_str());
    // Each tool writes its arguments, one a line, prints a line and exits
    // with the code in its file (0 without).
    for (const char* tool : {"mount", "umount"}) {
      const std::string path = dir_ / tool;
      // The script empties its .args file first, so Args shows the latest run alone. It writes one
      // line to each output stream, which lets a test check that both are captured.
      ASSERT_TRUE(test::WriteFile(path, "#!/bin/sh\n: > " + Quote(dir_ / tool) + ".args\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                                            Quote(dir_ / tool) + ".args; done\necho " + tool + " says hello\necho on error >&2\n"
                                            "exit $(cat " + Quote(dir_ / tool) + ".code 2>/dev/null || echo 0)\n"));
      chmod(path.c_str(), 0755);
    }
    DiskImage_SetTools((dir_ / "mount").c_str(), (dir_ / "umount").c_str());
  }
  // These settings are not part of the fixture object, so they are cleared while the folder they
  // point into still exists.
  void TearDown() override {
    DiskImage_SetTools(nullptr, nullptr);
    DiskImage_SetMountRoot(nullptr);
  }
  std::vector<std::string> Args(const char* tool) { return Lines(test::ReadFile(dir_ / (std::string(tool) + ".args"))); }
  test::TaskRun RunPolling(const std::string& json) { return AwaitPolling(Begin(json)); }
  // `args` continues the members of "main" and so starts with a comma. extra_ is placed after
  // "main" closes and defines sub-actions, also with a leading comma.
  test::TaskRun Mount(const std::string& args) {
    return RunPolling(R"({"main": {"type": "DMGMount", "path": ")" + image_ + "\"" + args + "}" + extra_ + "}");
  }
  test::TempDir dir_;
  std::string root_;
  // Declared after dir_, which its initializer uses. The blank in the name shows that the path
  // reaches the tool as one argument.
  std::string image_ = dir_ / "My Image.iso";
  std::string extra_;
};

TEST_F(DiskImagePeer, AttachNamesTheMountPointBySha1OrTarget) {
  test::TaskRun run = Mount("");
  EXPECT_TRUE(run.errors.empty());
  // The default folder name is the SHA-1 of the image's path, not of its contents. printf adds no
  // newline, which would change the digest.
  std::string digest = test::RunShell("printf '%s' " + Quote(image_) + " | sha1sum | cut -d' ' -f1").value_or("");
  // Cuts the newline sha1sum's output ends with. If the command gave nothing, npos + 1 wraps to 0,
  // the string stays empty and the size check stops the test.
  digest.erase(digest.find_last_not_of('\n') + 1);
  ASSERT_EQ(digest.size(), 40u);
  // "--" ends the options, so a path can never be read as one.
  const std::vector<std::string> expected = {"-t", "iso9660,udf,squashfs", "-o", "loop,ro,nosuid,nodev", "--", image_,
                                             root_ + digest + "/"};
  EXPECT_EQ(Args("mount"), expected);
  EXPECT_NE(run.status.find(R"("mountPoint":")" + root_ + digest + "/\""), std::string::npos) << run.status;
  struct stat status {};
  // lstat does not follow links, so the mode checked is that of the folder itself. Without a
  // "mounted" action the folder remains after the task.
  ASSERT_EQ(lstat((root_ + digest).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A name with blanks stays one argument.
  run = Mount(R"(, "target": "My Disk")");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(Args("mount").back(), root_ + "My Disk/");
}

TEST_F(DiskImagePeer, TargetsThatAreNoSingleNameAndUnusableMountPoints) {
  for (const char* target : {"../up", "a/b", "..", ".", ""}) {
    SCOPED_TRACE(target);
    const test::TaskRun run = Mount(std::string(R"(, "target": ")") + target + "\"");
    EXPECT_EQ(run.errors, std::vector<std::string>{"Task_Error_InvalidArg"});
  }
  EXPECT_FALSE(Path_Exists((dir_ / "mount.args").c_str()));  // never ran
  // "../up" taken from volumes/ would have created this folder beside it.
  EXPECT_FALSE(Path_Exists((dir_ / "up").c_str()));

  // A link planted as the mount point, a folder in use, a folder others may
  // enter: refused before the tool runs.
  ASSERT_TRUE(Path_CreateDirectory((root_ + "full/x").c_str(), false, nullptr));
  // With the mode set to 0700, the contents are the one reason left to refuse this folder. "open"
  // is the reverse: empty, but with mode 0755.
  chmod((root_ + "full").c_str(), 0700);
  ASSERT_EQ(symlink(dir_.path().c_str(), (root_ + "link").c_str()), 0);
  ASSERT_TRUE(Path_CreateDirectory((root_ + "open").c_str(), false, nullptr));
  chmod((root_ + "open").c_str(), 0755);
  for (const char* target : {"full", "link", "open"}) {
    SCOPED_TRACE(target);
    const test::TaskRun run = Mount(std::string(R"(, "target": ")") + target + "\"");
    // The names are valid this time, so the error is the mount one and not Task_Error_InvalidArg.
    EXPECT_EQ(run.errors, std::vector<std::string>{"DiskImage_Error_Mount"});
  }
  EXPECT_FALSE(Path_Exists((dir_ / "mount.args").c_str()));
}

TEST_F(DiskImagePeer, ExitCodesAndErrorMaps) {
  ASSERT_TRUE(test::WriteFile(dir_ / "mount.code", "32"));
  test::TaskRun run = Mount("");
  EXPECT_EQ(run.errors, std::vector<std::string>{"DiskImage_Error_Mount"});
  EXPECT_TRUE(run.log.Has("mount says hello"));  // output and errors captured
  EXPECT_TRUE(run.log.Has("on error"));
  run = Mount(R"(, "errorMap": {"32": "Mount_Busy"})");
  EXPECT_EQ(run.errors, std::vector<std::string>{"Mount_Busy"});
  // The tool still exits with 32, but a map without that code records nothing, not even the
  // general mount error.
  run = Mount(R"(, "errorMap": {"1": "Other"})");
  EXPECT_TRUE(run.errors.empty());

  // A tool that cannot be started gives its own error, distinct from one that ran and failed.
  DiskImage_SetTools((dir_ / "none").c_str(), nullptr);
  run = Mount("");
  EXPECT_EQ(run.errors, std::vector<std::string>{"DiskImage_Error_Launch"});
  EXPECT_TRUE(RunUntilDone(R"({"main": {"type": "DMGMount"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(DiskImagePeer, MountedRunsThenEjectsTheMountPointAndRemovesIt) {
  extra_ = R"(, "inside": {"type": "Test", "outcome": "succeed"})";
  test::TaskRun run = Mount(R"(, "target": "vol", "mounted": "inside")");
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.started, std::vector<std::string>{"inside"});
  // The mount point goes to umount without the slash that mount was given.
  EXPECT_EQ(Args("umount"), (std::vector<std::string>{"--lazy", "--", root_ + "vol"}));
  EXPECT_FALSE(Path_Exists((root_ + "vol").c_str()));

  // The sub-action's failure survives the eject; a failed attach runs no
  // sub-action.
  extra_ = R"(, "inside": {"type": "Test", "outcome": "fail", "error": "Inside_Failed"})";
  // The same target can be used again because the previous run removed its folder.
  run = Mount(R"(, "target": "vol", "mounted": "inside")");
  EXPECT_TRUE(run.HasError("Inside_Failed")) << run.status;
  ASSERT_TRUE(test::WriteFile(dir_ / "mount.code", "1"));
  run = Mount(R"(, "target": "vol", "mounted": "inside")");
  EXPECT_TRUE(run.started.empty());
  EXPECT_EQ(run.errors, std::vector<std::string>{"DiskImage_Error_Mount"});
  // A failed attach also takes back the folder made for it.
  EXPECT_FALSE(Path_Exists((root_ + "vol").c_str()));
}

TEST_F(DiskImagePeer, UnmountPassesThePathAsOneItem) {
  const test::TaskRun run =
      RunPolling(R"({"main": {"type": "DMGUnmount", "path": ")" + root_ + R"(some where/"}})");
  EXPECT_TRUE(run.errors.empty());
  // The slash at the end of the path is dropped here too.
  EXPECT_EQ(Args("umount"), (std::vector<std::string>{"--lazy", "--", root_ + "some where"}));
}

// The real tools on loop devices: an ISO and a squashfs image are mounted,
// read while mounted, unmounted and their loop devices released.
TEST_F(DiskImagePeer, RealImagesMountReadAndUnmount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting loop devices needs root";
  for (const char* tool : {"genisoimage", "mksquashfs", "losetup"})
    if (!test::HasTool(tool)) GTEST_SKIP() << tool << " missing";
  // Undoes the scripts SetUp installed, so the tasks call the real programs.
  DiskImage_SetTools(nullptr, nullptr);
  // Both images come from the same folder, so one expected text serves both. The commands are
  // joined with &&, so a failure in an earlier one fails the whole.
  ASSERT_TRUE(test::RunShell("mkdir -p " + Quote(dir_ / "content") + " && echo inside > " + Quote(dir_ / "content/hello.txt") +
                             " && genisoimage -quiet -R -o " + Quote(dir_ / "a.iso") + " " + Quote(dir_ / "content") +
                             " && mksquashfs " + Quote(dir_ / "content") + " " + Quote(dir_ / "a.sqfs") + " -quiet -no-progress")
                  .has_value());
  int mounted = 0;
  for (const char* name : {"a.iso", "a.sqfs"}) {
    SCOPED_TRACE(name);
    // Can this machine mount this file system from a loop device at all?
    if (!test::RunShell("mkdir -p " + Quote(dir_ / "probe") + " && mount -o loop,ro " + Quote(dir_ / name) + " " +
                        Quote(dir_ / "probe") + " && umount " + Quote(dir_ / "probe"))
             .has_value()) {
      std::printf("%s: loop mounts of this file system are not permitted here\n", name);
      continue;
    }
    ++mounted;
    const std::string copy = dir_ / (std::string(name) + ".txt");
    // The sub-action copies a file out of the image, which can succeed only while it is mounted.
    const test::TaskRun run = RunPolling(R"({"main": {"type": "DMGMount", "path": ")" + (dir_ / name) +
                                           R"(", "target": "real", "mounted": "read"},
        "read": {"type": "FileCopy", "sourcePath": ")" + root_ + R"(real/hello.txt", "targetPath": ")" + copy + R"("}})");
    EXPECT_TRUE(run.errors.empty()) << run.status;
    EXPECT_EQ(test::ReadFile(copy), "inside\n");
    EXPECT_FALSE(Path_Exists((root_ + "real").c_str()));
    // grep -c prints 0 but exits with 1 when nothing matches; "|| true" keeps that from looking
    // like a failed command.
    EXPECT_EQ(test::RunShell("losetup -a | grep -c " + Quote(dir_ / name) + " || true").value_or(""), "0\n");
  }
  // If neither file system could be tried, the test reports a skip, since a pass would claim
  // checks that never ran.
  if (mounted == 0) GTEST_SKIP() << "no loop mount of ISO 9660 or squashfs is permitted here";
}

}  // namespace
