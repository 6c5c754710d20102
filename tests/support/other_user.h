// Other local users, for tests of what one account can do to the files and
// blocks of another, the way an attacker on a shared machine does: the
// unprivileged user nobody, an unused user id acted as in a forked child
// (as setpriv --reuid --regid --clear-groups would), and a real account made
// with useradd for the scope of a test. All need the tests to run as root; a
// test skips without them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace test {

// The unprivileged user nobody.
constexpr uid_t kNobodyId = 65534;

// Why another user cannot be acted as here; empty when one can.
std::string OtherUsersUnavailable();
// Whether this process may take another user's ids (it runs as root).
bool CanActAsOtherUsers();

// A user id in the unprivileged range that no account has, unique to this
// process: a second ordinary user that needs no account to clean up.
uid_t UnusedUserId();

// Runs `body` in a child with the real, effective and saved user and group
// ids `uid` and no supplementary groups; the body's answer (0..254), or -1
// when the child could not be made or could not drop its ids.
int RunAsUser(uid_t uid, const std::function<int()>& body);

// Makes the new file `path` as user `uid` (O_EXCL) with exactly `mode` and
// `content`, as another user prepares a file for its victim; true when made.
bool MakeFileAsUser(uid_t uid, const std::string& path, mode_t mode, const std::string& content);

// Makes the directory `path` (its parent must exist) with `mode` and gives
// it to nobody, as nobody's own folder would be; true on success.
bool MakeNobodysFolder(const std::string& path, mode_t mode);

// Runs `/bin/sh -c command` as nobody (user and group 65534, no
// supplementary groups); true when it exits with 0.
bool RunAsNobody(const std::string& command);

// An account named `name` with a home of its own (useradd -m), removed with
// its home when the scope ends, also after a failed assertion; one a killed
// run left behind is removed first.
class LocalUser {
 public:
  explicit LocalUser(std::string name);
  ~LocalUser();
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;

  // Empty when the account exists; otherwise why it could not be made.
  const std::string& failure() const { return failure_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // With a trailing "/".
  const std::string& home() const { return home_; }
  // Runs `/bin/sh -c command` as the user with HOME set to its home; true
  // when it exits with 0.
  bool Run(const std::string& command) const;

 private:
  std::string name_;
  bool made_ = false;
  std::string failure_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string home_;
};

}  // namespace test
