#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

bool CanActAsOtherUsers() { return geteuid() == 0; }

uid_t UnusedUserId() {
  for (uid_t uid = 61000 + static_cast<uid_t>(getpid() % 3000);; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
}

int RunAsUser(uid_t uid, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0 ||
        geteuid() != uid)
      _exit(255);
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
           const bool made = fchmod(descriptor, mode) == 0 &&
                             write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
           close(descriptor);
           return made ? 0 : 1;
         }) == 0;
}

}  // namespace test
