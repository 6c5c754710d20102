/*
 * Checks how file attributes, times, ownership and the immutable flag are mapped onto Linux mode
 * bits, timestamps and inode flags. Each test works on files in a temporary directory of its own
 * and compares results with fixed expectations or with what lstat, stat or the shell reports.
 * Attributes are derived from the name and the mode, and setting some does not clear others
 * already there. Steps that need privileges come last and skip, so the earlier checks count for an
 * ordinary user too.
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the link itself, not its target, and yields 0 for a missing path, which no mode expected
// below equals.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

int AttributesOf(const std::string& path) {
  int attributes = -1;
  EXPECT_TRUE(Platform_GetFileAttributes(nullptr, path.c_str(), &attributes)) << path;
  return attributes;
}

TEST(PlatformAttributes, Reads) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "plain", ""));
  ASSERT_TRUE(test::WriteFile(dir / ".dotted", ""));
  ASSERT_TRUE(test::WriteFile(dir / "tool", ""));
  ASSERT_TRUE(test::WriteFile(dir / "locked", ""));
  ASSERT_TRUE(test::WriteFile(dir / "user-only-x", ""));
  ASSERT_EQ(::chmod((dir / "plain").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / ".dotted").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "tool").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0444), 0);
  // 0744 grants execution to the owner alone and is expected not to count as executable, unlike
  // the 0755 of tool.
  ASSERT_EQ(::chmod((dir / "user-only-x").c_str(), 0744), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // The link points to a folder, yet Directory is absent from its expected attributes: the link
  // itself is judged, and Linux gives links the mode 0777, hence executable and not read-only.
  ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
  struct Case {
    const char* name;
    int attributes;
  } const cases[] = {
      {"plain", 0},
      {".dotted", kFileAttributeHidden},
      {"tool", kFileAttributeExecutable},
      {"locked", kFileAttributeReadOnly},
      {"user-only-x", 0},
      {"folder", kFileAttributeDirectory | kFileAttributeExecutable},
      {"folder/", kFileAttributeDirectory | kFileAttributeExecutable},
      {"link", kFileAttributeSymLink | kFileAttributeExecutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttributesOf(dir / c.name), c.attributes);
  }
  // Starts at -1 so that the 0 below proves that a failed call clears the result.
  int attributes = -1;
  EXPECT_FALSE(Platform_GetFileAttributes(nullptr, (dir / "missing").c_str(), &attributes));
  EXPECT_EQ(attributes, 0);
}

TEST(PlatformAttributes, SettingOnlyAdds) {
  test::TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(test::WriteFile(file, ""));
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  // Hidden is a name: asking for it changes nothing and keeps the rest.
  EXPECT_TRUE(Platform_SetFileAttributes(nullptr, file.c_str(), kFileAttributeHidden));
  EXPECT_EQ(ModeOf(file), 0755u);
  EXPECT_TRUE(Platform_SetFileAttributes(nullptr, file.c_str(), 0));
  EXPECT_EQ(ModeOf(file), 0755u);

  // Worked in octal: 0640 with 0111 added is 0751, and 0751 without 0222 is 0551. Both attributes
  // then hold at once.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_TRUE(Platform_SetFileAttributes(nullptr, file.c_str(), kFileAttributeExecutable));
  EXPECT_EQ(ModeOf(file), 0751u);
  EXPECT_TRUE(Platform_SetFileAttributes(nullptr, file.c_str(), kFileAttributeReadOnly));
  EXPECT_EQ(ModeOf(file), 0551u);
  EXPECT_EQ(AttributesOf(file), kFileAttributeReadOnly | kFileAttributeExecutable);
  EXPECT_FALSE(Platform_SetFileAttributes(nullptr, (dir / "missing").c_str(), kFileAttributeReadOnly));
}

TEST(PlatformTimes, BirthTimeMatchesStat) {
  test::TempDir dir;
  const std::string file = dir / "born";
  ASSERT_TRUE(test::WriteFile(file, "x"));
  const auto birth = test::RunShell("stat --format=%W '" + file + "'");
  const auto modified = test::RunShell("stat --format=%Y '" + file + "'");
  ASSERT_TRUE(birth && modified);
  struct tm creation = {}, modification = {};
  // The three times go in the order creation, access, modification, and null leaves one out.
  ASSERT_TRUE(Platform_GetFileTime(file.c_str(), nullptr, false, &creation, nullptr, &modification));
  // stat reports 0 where the file system keeps no birth time; then the
  // modification time stands in.
  const long long expected = std::stoll(*birth) != 0 ? std::stoll(*birth) : std::stoll(*modified);
  EXPECT_EQ(static_cast<long long>(Time_ConvertGMTTmToEncoded(creation)), expected);
  EXPECT_EQ(static_cast<long long>(Time_ConvertGMTTmToEncoded(modification)), std::stoll(*modified));
}

TEST(PlatformTimes, SetsAccessAndModificationAndAcceptsCreation) {
  test::TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(test::WriteFile(file, ""));
  struct tm access = {}, modification = {}, creation = {};
  ASSERT_TRUE(Time_ConvertEncodedToGMTTm(1300000000, &access));
  ASSERT_TRUE(Time_ConvertEncodedToGMTTm(1400000000, &modification));
  ASSERT_TRUE(Time_ConvertEncodedToGMTTm(1000000000, &creation));
  ASSERT_TRUE(Platform_SetFileTime(file.c_str(), nullptr, false, &creation, &access, &modification));
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, 1300000000);
  EXPECT_EQ(status.st_mtim.tv_sec, 1400000000);

  // Only one of them: the other stays.
  ASSERT_TRUE(Time_ConvertEncodedToGMTTm(1500000000, &modification));
  ASSERT_TRUE(Platform_SetFileTime(file.c_str(), nullptr, false, nullptr, nullptr, &modification));
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, 1300000000);
  EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);

  // Linux offers no call to set a birth time, so a creation time alone is accepted without effect
  // on it. A missing file is still reported, as the next line expects.
  EXPECT_TRUE(Platform_SetFileTime(file.c_str(), nullptr, false, &creation, nullptr, nullptr));
  EXPECT_FALSE(Platform_SetFileTime((dir / "missing").c_str(), nullptr, false, &creation, nullptr, nullptr));
  EXPECT_FALSE(Platform_SetFileTime((dir / "missing").c_str(), nullptr, false, nullptr, &access, nullptr));
}

TEST(PlatformGroup, SharingNamesNeverMakeFilesWorldWritable) {
  test::TempDir dir;
  const std::string file = dir / "f";
  for (const char* name : {"Everyone", "everyone (all)", "Users", "Authenticated Users"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(test::WriteFile(file, ""));
    // Back to 0600 for every name, so the group and other bits must come from the call and not
    // from the previous round. The result 0775 lets the group write but others only read and
    // execute.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(Platform_SetFileGroup(file.c_str(), name));
    EXPECT_EQ(ModeOf(file), 0775u);
  }
}

TEST(PlatformGroup, OwnerAndGroupByName) {
  test::TempDir dir;
  const std::string file = dir / "f";
  ASSERT_TRUE(test::WriteFile(file, ""));
  const struct group* own_group = getgrgid(getgid());
  ASSERT_NE(own_group, nullptr);
  EXPECT_TRUE(Platform_SetFileGroup(file.c_str(), own_group->gr_name));
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, getgid());
  EXPECT_FALSE(Platform_SetFileGroup(file.c_str(), "no-such-user-or-group-here"));
  if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs privileges";
  // A user's name changes the owner and leaves the group, which is compared again below.
  EXPECT_TRUE(Platform_SetFileGroup(file.c_str(), "nobody"));
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_NE(status.st_uid, 0u);
  EXPECT_EQ(status.st_gid, getgid());
}

TEST(PlatformMutable, ClearsTheImmutableFlag) {
  test::TempDir dir;
  const std::string file = dir / "frozen";
  ASSERT_TRUE(test::WriteFile(file, "x"));
  // A file that was never frozen counts as success; a missing one does not.
  EXPECT_TRUE(Platform_EnsurePathMutable(file.c_str()));
  EXPECT_FALSE(Platform_EnsurePathMutable((dir / "missing").c_str()));

  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // Reads the flags, adds the immutable bit so that the others are kept, and writes them back; the
  // && stops before writing when the flags cannot be read.
  const bool settable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (!settable) GTEST_SKIP() << "the immutable flag cannot be set here (privileges or file system)";
  // Even root cannot unlink an immutable file, which shows that the flag took hold before it is
  // cleared.
  EXPECT_NE(::unlink(file.c_str()), 0);
  EXPECT_TRUE(Platform_EnsurePathMutable(file.c_str()));
  EXPECT_EQ(::unlink(file.c_str()), 0);
}

}  // namespace
