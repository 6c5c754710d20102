// The user and group databases, and the home of the process's own user.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/linux/platform-linux.h"

namespace core::platform {
namespace {

// Runs a reentrant lookup with a buffer that grows while it is too small.
template <typename Record, typename Lookup>
bool LookUp(Lookup lookup, Record* record) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record* found = nullptr;
    const int result = lookup(record, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return result == 0 && found != nullptr;
  }
}

// The record lives in `buffer`, so the field is copied out before it goes.
template <typename Field>
std::string PasswdField(uid_t uid, Field field) {
  struct passwd record;
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd* found = nullptr;
    const int result = getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return result == 0 && found != nullptr && field(record) != nullptr ? std::string(field(record)) : std::string();
  }
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

std::string UserHomeById(uid_t uid) {
  return PasswdField(uid, [](const struct passwd& record) { return record.pw_dir; });
}

std::string UserNameById(uid_t uid) {
  return PasswdField(uid, [](const struct passwd& record) { return record.pw_name; });
}

std::optional<uid_t> UserIdByName(const char* name) {
  struct passwd record;
  if (!LookUp<struct passwd>(
          [name](struct passwd* out, char* buffer, size_t size, struct passwd** found) {
            return getpwnam_r(name, out, buffer, size, found);
          },
          &record))
    return std::nullopt;
  return record.pw_uid;
}

std::optional<gid_t> GroupIdByName(const char* name) {
  struct group record;
  if (!LookUp<struct group>(
          [name](struct group* out, char* buffer, size_t size, struct group** found) {
            return getgrnam_r(name, out, buffer, size, found);
          },
          &record))
    return std::nullopt;
  return record.gr_gid;
}

std::string ProcessUserHome() {
  // "/" is no home: files meant for a user must never land in the root.
  const std::string home = EnvironmentDirectory("HOME");
  if (home.size() > 1) return home;
  return WithSlash(UserHomeById(geteuid()));
}

}  // namespace core::platform
