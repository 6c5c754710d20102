#include "tests/support/other_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/peer_command.h"

namespace test {
namespace {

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

std::string OtherUsersUnavailable() {
  if (geteuid() != 0) return "needs root to act as another user";
  if (!HaveProgram("setpriv")) return "setpriv is not installed";
  return {};
}

bool MakeNobodysFolder(const std::string& path, mode_t mode) {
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

}  // namespace test
