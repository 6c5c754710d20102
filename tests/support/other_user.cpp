/*
 * Acts as other accounts in two ways: shell commands go through setpriv, and C++ functions run in
 * a forked child that gives up its ids. RunAsNobody and LocalUser::Run share the first way and
 * differ in ids, groups and HOME; MakeFileAsUser builds on the second. LocalUser also owns a real
 * account, which it creates in its constructor and removes in its destructor.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/peer_command.h"

namespace test {
namespace {

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// word is closed, a quote added and the word reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool RunAs(uid_t uid, gid_t gid, const std::string& groups, const std::string& command) {
  return RunCommand("/usr/bin/setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " " +
                    groups + " /bin/sh -c " + Quote(command))
      .has_value();
}

void RemoveAccount(const std::string& name) {
  if (getpwnam(name.c_str()) != nullptr) RunCommand("userdel -r -f " + Quote(name) + " >/dev/null 2>&1 || true");
}

}  // namespace

bool CanActAsOtherUsers() { return geteuid() == 0; }

std::string OtherUsersUnavailable() {
  if (!CanActAsOtherUsers()) return "needs root to act as another user";
  if (!HaveProgram("setpriv")) return "setpriv is not installed";
  return {};
}

bool MakeNobodysFolder(const std::string& path, mode_t mode) {
  // The folder starts closed to others and gets its final mode only once it has its owner. The
  // separate chmod also keeps the umask from trimming the mode. An existing path makes mkdir fail,
  // and so the whole call.
  return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), kNobodyId, kNobodyId) == 0 &&
         chmod(path.c_str(), mode) == 0;
}

bool RunAsNobody(const std::string& command) {
  return RunAs(kNobodyId, kNobodyId, "--clear-groups", "HOME=/nonexistent; export HOME; " + command);
}

LocalUser::LocalUser(std::string name) : name_(std::move(name)) {
  failure_ = OtherUsersUnavailable();
  if (failure_.empty() && !HaveProgram("useradd")) failure_ = "useradd is not installed";
  if (!failure_.empty()) return;
  RemoveAccount(name_);
  if (!RunCommand("useradd -m -s /bin/sh " + Quote(name_) + " >/dev/null 2>&1")) {
    failure_ = "useradd failed";
    return;
  }
  // Set before the lookup, so the destructor removes the account even when the lookup fails.
  made_ = true;
  const struct passwd* record = getpwnam(name_.c_str());
  if (record == nullptr) {
    failure_ = "the new account cannot be looked up";
    return;
  }
  uid_ = record->pw_uid;
  gid_ = record->pw_gid;
  home_ = std::string(record->pw_dir) + "/";
}

LocalUser::~LocalUser() {
  if (made_) RemoveAccount(name_);
}

bool LocalUser::Run(const std::string& command) const {
  return RunAs(uid_, gid_, "--init-groups", "HOME=" + Quote(home_) + "; export HOME; " + command);
}

uid_t UnusedUserId() {
  // The process id spreads parallel runs over 61000 to 63999: process 4321 starts at 61000 + 1321
  // = 62321 and moves up past ids that have an account.
  for (uid_t uid = 61000 + static_cast<uid_t>(getpid() % 3000);; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
}

int RunAsUser(uid_t uid, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Groups go first and the user id last, because a process that has given up root may no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0 ||
        geteuid() != uid)
      _exit(255);
    // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the low byte
    // survives: 255 reads as a failed child and 256 as 0, so bodies must stay within 0 to 254.
    _exit(body() & 0xff);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

bool MakeFileAsUser(uid_t uid, const std::string& path, mode_t mode, const std::string& content) {
  return RunAsUser(uid, [&] {
           const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
           if (descriptor < 0) return 1;
           // open applies the umask, so 0666 under umask 022 would give 0644; fchmod sets the
           // exact mode.
           const bool made = fchmod(descriptor, mode) == 0 &&
                             write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
           close(descriptor);
           return made ? 0 : 1;
         }) == 0;
}

}  // namespace test
