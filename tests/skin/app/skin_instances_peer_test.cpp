// The instance killer against real processes: copies of sleep(1) stand in
// for this program, one started before its file was replaced, and one
// beside it whose path merely contains ours.
#include "skin/app/skin-instances.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Start(const std::string& program) {
  pid_t pid = -1;
  char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) == 0 ? pid : -1;
}

// The signal that ended the child; 0 while it runs.
int EndSignal(pid_t pid, bool wait) {
  int status = 0;
  if (waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) return 0;
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

std::string g_program;

TEST(SkinInstancesPeer, KillsThisProgramsInstancesAndSparesALookalike) {
  test::TempDir dir;
  g_program = dir / "tarnex";
  const std::string lookalike = dir / "tarnex-old";
  fs::copy_file("/bin/sleep", g_program);
  const pid_t replaced = Start(g_program);
  ASSERT_GT(replaced, 0);
  // An update replaced the file under the running instance.
  fs::remove(g_program);
  fs::copy_file("/bin/sleep", g_program);
  fs::copy_file("/bin/sleep", lookalike);
  const pid_t current = Start(g_program);
  const pid_t other = Start(lookalike);
  ASSERT_GT(current, 0);
  ASSERT_GT(other, 0);
  // posix_spawn returns once the child has executed its program.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(current) + "/exe"), g_program);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(replaced) + "/exe"), g_program + " (deleted)");

  skin::SkinProcessHooks hooks;
  hooks.module_path = [] { return g_program; };
  const skin::SkinProcessHooks previous = skin::SkinApp_SetProcessHooks(hooks);
  EXPECT_EQ(skin::SkinApp_KillOtherInstances(), 2);
  skin::SkinApp_SetProcessHooks(previous);

  EXPECT_EQ(EndSignal(replaced, true), SIGKILL);
  EXPECT_EQ(EndSignal(current, true), SIGKILL);
  EXPECT_EQ(EndSignal(other, false), 0);
  kill(other, SIGKILL);
  EndSignal(other, true);
}

}  // namespace
