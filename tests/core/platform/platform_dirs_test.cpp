/*
 * Checks where the platform layer places folders on Linux and whose environment it heeds. The
 * fixture points HOME and the XDG variables into a temporary directory and silences the console
 * user, so that expected paths can be built from dir_; the later suites set single variables or
 * hooks themselves. Folder answers as a rule end in a slash, and a relative or unusable variable
 * gives way to a default. Environment, hooks, umask and working directory belong to the whole
 * process, so a change left behind would reach later tests.
 */
#include "core/platform/platform-dirs.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/linux/platform-linux.h"
#include "core/files/path.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace {

bool NoConsoleUser(uid_t*) { return false; }

using test::ScopedUmask;

// A process user whose home and XDG directories all lie in a temporary
// directory, with nobody at the console.
class SpecialPaths : public ::testing::Test {
 protected:
  SpecialPaths()
      : env_home_("HOME", (dir_ / "home").c_str()),
        data_("XDG_DATA_HOME", (dir_ / "data").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
        state_("XDG_STATE_HOME", nullptr),
        tmpdir_("TMPDIR", (dir_ / "tmp").c_str()) {}
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir_ / "tmp").c_str(), 0755), 0);
    previous_ = Platform_SetConsoleUserOverride(NoConsoleUser);
  }
  void TearDown() override { Platform_SetConsoleUserOverride(previous_); }

  // Must stay ahead of the ScopedEnv members: members are constructed in declaration order, and
  // their initialisers build paths from dir_.
  test::TempDir dir_;
  test::ScopedEnv env_home_, data_, config_, state_, tmpdir_;
  PlatformConsoleUserHook previous_ = nullptr;
};

TEST_F(SpecialPaths, LinuxAnswers) {
  ASSERT_EQ(::mkdir((dir_ / "config").c_str(), 0755), 0);
  // Three forms of entry: $HOME is expanded, an absolute path is taken as it stands, and a
  // relative one is dropped, so documents fall back to home/Documents.
  ASSERT_TRUE(test::WriteFile(dir_ / "config/user-dirs.dirs",
                              "# written by xdg-user-dirs-update\n"
                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                              "XDG_DOWNLOAD_DIR=\"/media/store/Downloads\"\n"
                              "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"));
  const std::string home = dir_ / "home/";
  struct Case {
    int id;
    std::string path;
  } const cases[] = {
      {kSpecialPathUserStartMenu, dir_ / "data/applications/"},
      {kSpecialPathCommonStartMenu, "/usr/share/applications/"},
      {kSpecialPathProgramFiles, "/opt/"},
      {kSpecialPathProgramFiles32, "/opt/"},
      {kSpecialPathProgramFiles64, "/opt/"},
      {kSpecialPathUserHome, home},
      {kSpecialPathUserDocuments, home + "Documents/"},
      {kSpecialPathUserDesktop, home + "Schreibtisch/"},
      {kSpecialPathCommonDesktop, home + "Schreibtisch/"},
      {kSpecialPathUserAppData, dir_ / "data/"},
      {kSpecialPathUserAppDataRoaming, dir_ / "data/"},
      {kSpecialPathUserAppDataLow, dir_ / "data/"},
      {kSpecialPathCommonAppData, "/var/lib/"},
      {kSpecialPathTemp, dir_ / ("tmp/tarnex-" + std::to_string(geteuid()) + "/")},
      {kSpecialPathPipePath, dir_ / ("tmp/tarnex-" + std::to_string(geteuid()) + "/")},
      {kSpecialPathAdminTemp, "/run/"},
      {kSpecialPathSystemDirectory, "/usr/lib/"},
      {kSpecialPathSystemDirectory64, "/usr/lib/"},
      {kSpecialPathSystemDrive, ""},
      {kSpecialPathWorkingDirectory, Platform_GetCurrentDirectory()},
      {kSpecialPathUserDownloads, "/media/store/Downloads/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Platform_GetSpecialPath(c.id), c.path);
  }
}

TEST_F(SpecialPaths, DefaultsWithoutXdgSettings) {
  // These replace the fixture's values for this test. A relative config directory counts as unset,
  // so no user-dirs.dirs is found and the plain names apply below home.
  test::ScopedEnv no_data("XDG_DATA_HOME", nullptr), relative_config("XDG_CONFIG_HOME", "relative");
  const std::string home = dir_ / "home/";
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), home + ".local/share/");
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserDocuments), home + "Documents/");
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserDesktop), home + "Desktop/");
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserDownloads), home + "Downloads/");
}

TEST_F(SpecialPaths, ModulePaths) {
  const std::string executable = core::platform::ReadLinkText("/proc/self/exe");
  ASSERT_FALSE(executable.empty());
  // Keeps the slash: /a/b/test gives /a/b/. The application path below is the same folder without
  // it, /a/b.
  const std::string directory = executable.substr(0, executable.rfind('/') + 1);
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModulePath), executable);
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModuleDirectory), directory);
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModuleAppPath), directory.substr(0, directory.size() - 1));
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModuleAppDirectory), directory);
  // The core is linked into the test program.
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModuleDllPath), executable);
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathModuleDllDirectory), directory);
}

TEST_F(SpecialPaths, NameTableIsSortedAndComplete) {
  std::set<int> ids;
  for (size_t i = 0; i < 27; ++i) {
    const PlatformSpecialPathName& row = kPlatformSpecialPathNames[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(strlen(row.name), row.length);
    // Strictly less, so a repeated name fails as well as a misplaced one; the order is strcmp's
    // byte order.
    if (i > 0) {
      EXPECT_LT(strcmp(kPlatformSpecialPathNames[i - 1].name, row.name), 0);
    }
    ids.insert(row.id);
    // The answer is not compared: an id that is not supported would end the process, as the death
    // test below shows for 0 and 28.
    Platform_GetSpecialPath(row.id);
  }
  // 27 distinct ids with 1 as the smallest and 27 as the largest leave no gap, so each id has
  // exactly one row.
  EXPECT_EQ(ids.size(), 27u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 27);
}

bool ConsoleUserIsNobody(uid_t* uid) {
  *uid = 65534;
  return true;
}

TEST_F(SpecialPaths, HomeIsTheProcessUsersWhoeverSitsAtTheConsole) {
  EXPECT_EQ(Platform_GetUserHome(), dir_ / "home/");
  {
    // "/" is nobody's home: the user database answers instead.
    test::ScopedEnv root_home("HOME", "/");
    const std::string home = Platform_GetUserHome();
    EXPECT_NE(home, "/");
    EXPECT_EQ(home, core::platform::UserHomeById(geteuid()) + "/");
    EXPECT_EQ(Path_Resolve(std::string_view("~/x")), home + "x");
  }
  // Another user at the seat reads and steers nothing this process writes.
  Platform_SetConsoleUserOverride(ConsoleUserIsNobody);
  uid_t uid = 0;
  // Shows that the override is in force, so that the unchanged answers below mean the console user
  // was ignored.
  EXPECT_TRUE(Platform_GetConsoleUserId(&uid));
  EXPECT_EQ(uid, 65534u);
  EXPECT_EQ(Platform_GetUserHome(), dir_ / "home/");
  EXPECT_EQ(Path_Resolve(std::string_view("~/x")), dir_ / "home/x");
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), dir_ / "data/");
  test::ScopedEnv state("XDG_STATE_HOME", nullptr);
  // rfind with position 0 can match only at the start, which makes it a prefix test: 0 when the
  // text begins with the prefix, npos otherwise.
  EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr).rfind(dir_ / "home/.local/state/", 0), 0u);
}

TEST_F(SpecialPaths, RootTakesOnlyTheEnvironmentsFoldersThatRootHolds) {
  if (const std::string why = test::OtherUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // The environment of the user who elevated (sudo -E): folders that user
  // owns, some not made yet.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string user = dir_ / "user";
  ASSERT_TRUE(test::MakeNobodysFolder(user, 0755));
  ASSERT_TRUE(test::RunAsNobody("mkdir '" + user + "/tmp'"));
  const std::string root_home = core::platform::UserHomeById(0) + "/";
  {
    test::ScopedEnv home("HOME", user.c_str()), state("XDG_STATE_HOME", (user + "/.local/state").c_str()),
        data("XDG_DATA_HOME", (user + "/missing/data").c_str()), tmp("TMPDIR", (user + "/tmp").c_str());
    // HOME belongs to nobody and the data folder would have to be made below it, so root's entry
    // in the user database decides instead.
    EXPECT_EQ(Platform_GetUserHome(), root_home);
    EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), root_home + ".local/share/");
    EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr).rfind(root_home + ".local/state/", 0), 0u);
    const std::string temp = Platform_GetTempDirectory();
    // No slash after the 0: the folder carries a further suffix when its plain name is already
    // taken.
    EXPECT_EQ(temp.rfind("/tmp/tarnex-0", 0), 0u) << temp;
  }
  // Root's own folders, through a link or not made yet, are taken as the
  // real folders they name.
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir_ / "real").c_str(), (dir_ / "link").c_str()), 0);
  test::ScopedEnv home("HOME", (dir_ / "link").c_str()), data("XDG_DATA_HOME", (dir_ / "link/new/data").c_str());
  EXPECT_EQ(Platform_GetUserHome(), dir_ / "real/");
  // The existing part is resolved and the missing rest appended: link/new/data becomes
  // real/new/data.
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), dir_ / "real/new/data/");
  // Here .. follows new, which does not exist. Cancelled out as text, link/new/../../user would
  // come to the user folder that nobody owns; the expected answer is the default below the
  // resolved HOME.
  test::ScopedEnv climbing("XDG_DATA_HOME", (dir_ / "link/new/../../user").c_str());
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), dir_ / "real/.local/share/");
}

TEST(ConsoleUser, ElevationInvokersStandInForTheSession) {
  // Whatever logind says on this machine comes first; only check the
  // fallbacks when it has no active user session.
  if (core::platform::LogindConsoleUser()) GTEST_SKIP() << "a user is logged in at the console";
  uid_t uid = 0;
  {
    test::ScopedEnv sudo("SUDO_USER", nullptr), pkexec("PKEXEC_UID", nullptr);
    EXPECT_FALSE(Platform_GetConsoleUserId(&uid));
  }
  {
    // sudo hands over a name, which is looked up; pkexec, below, hands over the number itself.
    test::ScopedEnv sudo("SUDO_USER", "nobody"), pkexec("PKEXEC_UID", nullptr);
    ASSERT_TRUE(Platform_GetConsoleUserId(&uid));
    EXPECT_EQ(uid, getpwnam("nobody")->pw_uid);
  }
  {
    test::ScopedEnv sudo("SUDO_USER", nullptr), pkexec("PKEXEC_UID", "4321");
    ASSERT_TRUE(Platform_GetConsoleUserId(&uid));
    EXPECT_EQ(uid, 4321u);
  }
  {
    // An unknown name and a number with trailing characters both fail; 12x is not read as 12.
    test::ScopedEnv sudo("SUDO_USER", "no-such-user-here"), pkexec("PKEXEC_UID", "12x");
    EXPECT_FALSE(Platform_GetConsoleUserId(&uid));
  }
}

TEST(ConsoleUser, SystemAnswersAreSaneWhoeverRuns) {
  // As the machine has it: in CI root with nobody at the console.
  const std::string home = Platform_GetUserHome();
  ASSERT_FALSE(home.empty());
  EXPECT_NE(home, "/");
  EXPECT_EQ(home.back(), '/');
  EXPECT_EQ(Path_Resolve(std::string_view("~")), home);
  EXPECT_EQ(Path_Resolve(std::string_view("~/x")), home + "x");
  const std::string temp = Platform_GetTempDirectory();
  EXPECT_EQ(temp.front(), '/');
  EXPECT_EQ(temp.back(), '/');
}

// Uses lstat, so a link shows as a link, and keeps the file type beside the permission bits: a
// private folder compares equal to S_IFDIR | 0700 in one step. A path that cannot be read gives 0
// and leaves *owner untouched.
mode_t ModeOf(const std::string& path, uid_t* owner = nullptr) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return 0;
  if (owner != nullptr) *owner = status.st_uid;
  return status.st_mode & (S_IFMT | 07777);
}

TEST(TempDirectory, IsAFolderOfTheUsersOwnBelowTheBase) {
  test::TempDir base;
  const std::string mine = "tarnex-" + std::to_string(geteuid());
  // With this mask a folder requested as 0777 comes out as 0755, so the 0700 below cannot be the
  // mask's work.
  const ScopedUmask mask(022);
  {
    test::ScopedEnv tmpdir("TMPDIR", base.path().c_str());
    EXPECT_EQ(Platform_GetTempDirectory(), base / (mine + "/"));
    uid_t owner = 99;
    EXPECT_EQ(ModeOf(base / mine, &owner), S_IFDIR | 0700u);
    EXPECT_EQ(owner, geteuid());
    // The FIFOs share it: it is private already.
    EXPECT_EQ(Platform_GetPipeDirectory(), base / (mine + "/"));
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // it be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "relative", "/no/such/base"}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    test::ScopedEnv tmpdir("TMPDIR", value);
    const std::string temp = Platform_GetTempDirectory();
    // An unset, relative or missing base leads to /tmp. Only the prefix is compared, as the name
    // may carry a suffix there.
    EXPECT_EQ(temp.rfind("/tmp/" + mine, 0), 0u) << temp;
    EXPECT_EQ(temp.back(), '/');
    // The closing slash has to go, since lstat on a link's name with a slash would follow the link
    // and hide it.
    EXPECT_EQ(ModeOf(temp.substr(0, temp.size() - 1)), S_IFDIR | 0700u);
  }
}

TEST(TempDirectory, WhatNobodyMadeAtItsNameIsNeverUsed) {
  if (const std::string why = test::OtherUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir base;
  // The sticky bit makes the base like /tmp: another user may create entries in it but not remove
  // those of others.
  ASSERT_EQ(::chmod(base.path().c_str(), 01777), 0);
  test::ScopedEnv tmpdir("TMPDIR", base.path().c_str());
  const std::string mine = base / ("tarnex-" + std::to_string(geteuid()));
  // A folder open to all with the downloads folder a workflow would use,
  // and a link to a folder of nobody's.
  struct Case {
    const char* what;
    std::string plant;
  } const cases[] = {
      {"open folder", "mkdir -m 0777 '" + mine + "' && mkdir -m 0777 '" + mine + "/downloads'"},
      {"link", "mkdir -m 0700 '" + base.path() + "theirs' && ln -s '" + base.path() + "theirs' '" + mine + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::RunAsNobody("rm -rf '" + mine + "' && " + c.plant));
    const std::string temp = Platform_GetTempDirectory();
    // The taken name is passed over for one in the same base that adds a hyphen and a suffix.
    ASSERT_EQ(temp.rfind(mine + "-", 0), 0u) << temp;
    uid_t owner = 99;
    EXPECT_EQ(ModeOf(temp.substr(0, temp.size() - 1), &owner), S_IFDIR | 0700u);
    EXPECT_EQ(owner, geteuid());
    // One folder for the process, not one per question.
    EXPECT_EQ(Platform_GetTempDirectory(), temp);
    EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathTemp), temp);
  }
}

std::string FixedTemp() { return "/fixed/temp/"; }

TEST(TempDirectory, CanBeReplaced) {
  const PlatformDirectoryHook previous = Platform_SetTempDirectoryOverride(FixedTemp);
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathTemp), "/fixed/temp/");
  EXPECT_EQ(Platform_SetTempDirectoryOverride(nullptr), FixedTemp);
  Platform_SetTempDirectoryOverride(previous);
  EXPECT_NE(Platform_GetTempDirectory(), "/fixed/temp/");
}

TEST(CurrentDirectory, LongerThanAnyFixedBuffer) {
  test::TempDir dir;
  const std::string start = Platform_GetCurrentDirectory();
  std::string deep = dir.path();
  // Each name has 100 characters, below the 255 that Linux file systems commonly allow; a base of
  // 30 characters needs 15 levels, 30 + 15 * 101 = 1545.
  while (deep.size() < 1500) {
    deep += std::string(100, 'd') + "/";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  const std::string answer = Platform_GetCurrentDirectory();
  ASSERT_EQ(::chdir(start.c_str()), 0);
  EXPECT_EQ(answer, deep);
}

std::string FixedLogDirectory() { return "/logs/here/"; }

TEST(LogDirectory, DefaultsBelowTheStateDirectory) {
  {
    test::ScopedEnv state("XDG_STATE_HOME", "/state");
    EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr), "/state/tarnex/");
  }
  test::ScopedEnv state("XDG_STATE_HOME", nullptr);
  EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr), Platform_GetUserHome() + ".local/state/tarnex/");
}

TEST(LogDirectory, HookReplacesTheDefault) {
  const PlatformLogDirectoryHook current = Platform_SetAppLogDirectoryOverride(nullptr);
  // Passing null twice returns the same hook only if the one in place at the start is what null
  // leaves behind, so the test expects to begin with the default.
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(nullptr), current);
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(FixedLogDirectory), current);
  EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr), "/logs/here/");
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(current), FixedLogDirectory);
}

TEST(ModuleFile, LoadedLibrariesAndUnknownHandles) {
  // RTLD_NOLOAD hands back a handle only if the library is already loaded. It still adds a
  // reference, which the dlclose below releases.
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  const std::string path = Platform_GetModuleFilename(libc);
  EXPECT_NE(path.find("libc.so.6"), std::string::npos) << path;
  EXPECT_EQ(Platform_GetModuleDirectory(libc), path.substr(0, path.rfind('/') + 1));
  dlclose(libc);
  int not_a_module = 0;
  // The address of a local variable is no module handle; the expected answer is an empty string,
  // not a failure that ends the process.
  EXPECT_EQ(Platform_GetModuleFilename(&not_a_module), "");
  EXPECT_EQ(Platform_GetModuleDirectory(&not_a_module), "");
  EXPECT_EQ(Platform_GetModuleLogDirectory(&not_a_module), "");
  EXPECT_STREQ(Platform_GetModuleDistribution(), "linuxx64");
}

TEST(SpecialPathDeathTest, UnknownIdsAreFatal) {
  // 0 and 28 lie just outside the valid range of 1 to 27.
  EXPECT_DEATH(Platform_GetSpecialPath(0), "Unsupported directory \\[type: 0\\]");
  EXPECT_DEATH(Platform_GetSpecialPath(28), "Unsupported directory \\[type: 28\\]");
  EXPECT_DEATH(Platform_GetSpecialPath(-1), "Unsupported directory \\[type: -1\\]");
}

}  // namespace
