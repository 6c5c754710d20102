// The downgrade road: a root process starts the program as the user at the
// console. This process has threads, so everything is prepared before the
// fork; the child only moves descriptors, drops its rights and executes,
// reporting a failure as its errno over a close-on-exec pipe.
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/linux/platform-linux.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-launch.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/log.h"

namespace {

// Starts a program with the rights of the console user while this process stays root.
// ExecuteDowngrade looks up the account, builds the environment, the argument arrays and the
// report pipe, and then forks. RunChild wires the standard streams, clears inherited signal state,
// drops groups, group id and user id in that order and executes. The parent waits on the pipe: end
// of file means the program was executed, while an errno value means that a step failed and the
// child must be reaped.
constexpr const char* kFunction = "ExecuteDowngrade";
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string name, home, shell;
};

bool LookUpAccount(uid_t uid, Account* account) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // An unknown uid returns 0 with found left null, so both are tested. The strings of entry point
  // into buffer, which is why they are copied into the account.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  account->uid = uid;
  account->gid = entry.pw_gid;
  account->name = entry.pw_name;
  account->home = entry.pw_dir;
  account->shell = entry.pw_shell;
  int count = 32;
  account->groups.resize(count);
  // When the list is too small, getgrouplist returns -1 and stores the needed size in count. With
  // 40 groups the first try with 32 fails and the second fits; the resize afterwards trims unused
  // slots.
  while (getgrouplist(entry.pw_name, entry.pw_gid, account->groups.data(), &count) == -1) {
    account->groups.resize(count);
  }
  account->groups.resize(count);
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// The program as the user's PATH finds it; a path with "/" is taken as is.
std::string FindProgram(const std::string& path, const std::string& search) {
  if (path.find('/') != std::string::npos) return path;
  for (size_t start = 0; start <= search.size();) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string directory = search.substr(start, end - start);
    if (!directory.empty() && IsExecutableFile(directory + "/" + path)) return directory + "/" + path;
    start = end + 1;
  }
  return {};
}

// The pointers refer to the strings' own storage, so the vector must stay alive and unchanged
// until execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// After the fork: async-signal-safe calls only.
[[noreturn]] void RunChild(const int sources[3], const Account& account, const char* directory,
                           const char* program, char* const* argv, char* const* envp, int report) {
  int moved[3];
  for (int number = 0; number < 3; ++number) {
    moved[number] = sources[number];
    // Sources in 0 to 2 that belong elsewhere are first copied to 3 or above. With sources {1, 0,
    // -1}, dup2 onto 0 would otherwise destroy the descriptor still wanted for 1.
    if (moved[number] >= 0 && moved[number] < 3 && moved[number] != number) {
      moved[number] = fcntl(moved[number], F_DUPFD_CLOEXEC, 3);
      if (moved[number] < 0) goto failed;
    }
  }
  for (int number = 0; number < 3; ++number) {
    if (moved[number] < 0) continue;
    if (moved[number] == number) {
      // dup2 onto itself would leave close-on-exec set, so the flag is cleared by hand.
      if (fcntl(number, F_SETFD, 0) != 0) goto failed;
    } else if (dup2(moved[number], number) < 0) {
      goto failed;
    }
  }
  if (setsid() < 0) goto failed;
  // execve resets handlers but keeps ignored signals ignored, so each is set back to its default.
  // SIGKILL and SIGSTOP refuse the change and are at their default anyway.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
  }
  {
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) goto failed;
  }
  // Groups go first, since after setresuid the process may no longer change them. The real,
  // effective and saved ids are all set, so that a later setuid cannot take up root again.
  if (setgroups(account.groups.size(), account.groups.data()) != 0) goto failed;
  if (setresgid(account.gid, account.gid, account.gid) != 0) goto failed;
  if (setresuid(account.uid, account.uid, account.uid) != 0) goto failed;
  // Entered with the user's rights, so a directory closed to the user fails here.
  if (chdir(directory) != 0) goto failed;
  // Closes the descriptors from 3 up except the report pipe: with report at 7, 3 to 6 here and 8
  // upwards next. At 3 the first range would be empty.
  if (report > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
  execve(program, argv, envp);
failed:
  // Reached by falling through as well, since execve returns only on failure. errno is saved
  // before write can change it.
  const int code = errno;
  (void)!write(report, &code, sizeof code);
  _exit(127);
}

}  // namespace

namespace core::platform {

bool ExecuteDowngrade(const std::string& path, const std::vector<std::string>& arguments,
                      const char* working_directory, PlatformPipe* input, PlatformPipe* output,
                      PlatformPipe* error, PlatformProcess** process) {
  LOG_DEBUG("%s", kFunction);
  uid_t uid = 0;
  Account account;
  // Never root: a root "console user" would make this an elevation.
  if (!Platform_GetConsoleUserId(&uid) || uid == 0 || !LookUpAccount(uid, &account)) {
    LOG_DEBUG("%s failed to retrieve the user currently logged into the system", kFunction);
    return false;
  }
  std::vector<std::string> environment = {"HOME=" + account.home, "USER=" + account.name,
                                          "LOGNAME=" + account.name, "SHELL=" + account.shell,
                                          std::string("PATH=") + kDefaultPath};
  for (std::string& variable : LogindSessionEnvironment(uid)) environment.push_back(std::move(variable));
  std::string program = FindProgram(path, kDefaultPath);
  if (program.empty()) {
    LOG_DEBUG("%s failed to locate (%s)", kFunction, path.c_str());
    errno = ENOENT;
    return false;
  }
  std::vector<std::string> argv_text = {path};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(environment);
  // Without a working directory the program starts in the user's home (a
  // root process's own directory is usually closed to the user).
  std::string directory = working_directory;
  if (directory.empty()) directory = access(account.home.c_str(), X_OK) == 0 ? account.home : "/";
  const int sources[3] = {input != nullptr ? Platform_PipeChildDescriptor(input) : -1,
                          output != nullptr ? Platform_PipeChildDescriptor(output) : -1,
                          error != nullptr ? Platform_PipeChildDescriptor(error) : -1};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    LOG_ERROR("%s failed to execute (%s) [LE: %d]", kFunction, program.c_str(), errno);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    RunChild(sources, account, directory.c_str(), program.c_str(), argv.data(), envp.data(), report[1]);
  }
  const int fork_error = errno;
  // While the parent held this end open, the read below would never see end of file.
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    LOG_ERROR("%s failed to execute (%s) [LE: %d]", kFunction, program.c_str(), fork_error);
    errno = fork_error;
    return false;
  }
  int code = 0;
  ssize_t got;
  do got = read(report[0], &code, sizeof code);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    int status;
    // The child exits after reporting, so it is collected here to leave no zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    LOG_ERROR("%s failed to execute (%s) [LE: %d]", kFunction, program.c_str(), code);
    errno = code;
    return false;
  }
  *process = NewProcessRecord(child, nullptr, true);
  return true;
}

}  // namespace core::platform
