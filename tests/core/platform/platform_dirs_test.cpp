#include "core/platform/platform-dirs.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/linux/platform-linux.h"
#include "core/files/path.h"
#include "tests/support/temp_dir.h"

namespace {

bool NoConsoleUser(uid_t*) { return false; }
bool ConsoleUserIsRoot(uid_t* uid) {
  *uid = 0;
  return true;
}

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
  void SetUp() override { previous_ = Platform_SetConsoleUserOverride(NoConsoleUser); }
  void TearDown() override { Platform_SetConsoleUserOverride(previous_); }

  test::TempDir dir_;
  test::ScopedEnv env_home_, data_, config_, state_, tmpdir_;
  PlatformConsoleUserHook previous_ = nullptr;
};

TEST_F(SpecialPaths, LinuxAnswers) {
  ASSERT_EQ(::mkdir((dir_ / "config").c_str(), 0755), 0);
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
      {kSpecialPathTemp, dir_ / "tmp/"},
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
    if (i > 0) {
      EXPECT_LT(strcmp(kPlatformSpecialPathNames[i - 1].name, row.name), 0);
    }
    ids.insert(row.id);
    Platform_GetSpecialPath(row.id);
  }
  EXPECT_EQ(ids.size(), 27u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 27);
}

TEST_F(SpecialPaths, HomeIsTheConsoleUsersElseTheProcessOwners) {
  EXPECT_EQ(Platform_GetUserHome(), dir_ / "home/");
  {
    // "/" is nobody's home: the user database answers instead.
    test::ScopedEnv root_home("HOME", "/");
    const std::string home = Platform_GetUserHome();
    EXPECT_NE(home, "/");
    EXPECT_EQ(home, core::platform::UserHomeById(geteuid()) + "/");
    EXPECT_EQ(Path_Resolve(std::string_view("~/x")), home + "x");
  }
  Platform_SetConsoleUserOverride(ConsoleUserIsRoot);
  uid_t uid = 99;
  EXPECT_TRUE(Platform_GetConsoleUserId(&uid));
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(Platform_GetUserHome(), core::platform::UserHomeById(0) + "/");
  // The user-domain directories stay the process user's.
  EXPECT_EQ(Platform_GetSpecialPath(kSpecialPathUserAppData), dir_ / "data/");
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

TEST(TempDirectory, AlwaysEndsWithASlash) {
  {
    test::ScopedEnv tmpdir("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(Platform_GetTempDirectory(), "/var/tmp/x/");
  }
  {
    test::ScopedEnv tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(Platform_GetTempDirectory(), "/tmp/");
  }
  {
    test::ScopedEnv tmpdir("TMPDIR", "relative");
    EXPECT_EQ(Platform_GetTempDirectory(), "/tmp/");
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
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(nullptr), current);
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(FixedLogDirectory), current);
  EXPECT_EQ(Platform_GetModuleLogDirectory(nullptr), "/logs/here/");
  EXPECT_EQ(Platform_SetAppLogDirectoryOverride(current), FixedLogDirectory);
}

TEST(ModuleFile, LoadedLibrariesAndUnknownHandles) {
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  const std::string path = Platform_GetModuleFilename(libc);
  EXPECT_NE(path.find("libc.so.6"), std::string::npos) << path;
  EXPECT_EQ(Platform_GetModuleDirectory(libc), path.substr(0, path.rfind('/') + 1));
  dlclose(libc);
  int not_a_module = 0;
  EXPECT_EQ(Platform_GetModuleFilename(&not_a_module), "");
  EXPECT_EQ(Platform_GetModuleDirectory(&not_a_module), "");
  EXPECT_EQ(Platform_GetModuleLogDirectory(&not_a_module), "");
  EXPECT_STREQ(Platform_GetModuleDistribution(), "linuxx64");
}

TEST(SpecialPathDeathTest, UnknownIdsAreFatal) {
  EXPECT_DEATH(Platform_GetSpecialPath(0), "Unsupported directory \\[type: 0\\]");
  EXPECT_DEATH(Platform_GetSpecialPath(28), "Unsupported directory \\[type: 28\\]");
  EXPECT_DEATH(Platform_GetSpecialPath(-1), "Unsupported directory \\[type: -1\\]");
}

}  // namespace
