// Acting as another local user, the way an attacker on a shared machine
// does: a forked child that drops to the user's ids (as setpriv --reuid
// --regid --clear-groups would) and runs a body there.
//
// Only root can drop to another user: tests call CanActAsOtherUsers first
// and skip without it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace test {

// The unprivileged user nobody.
constexpr uid_t kNobodyId = 65534;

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

}  // namespace test
