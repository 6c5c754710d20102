/*
 * Normalises trailing slashes and creates directory trees from the top level down, trimming the
 * path first so the last level is the directory itself.
 */
#include <sys/stat.h>

#include <cerrno>

#include "core/path.h"

std::string& Path_FixSlash(std::string& path, bool add) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (add) path.push_back('/');
  return path;
}

std::string Path_FixSlash(std::string_view path, bool add) {
  std::string copy(path);
  return Path_FixSlash(copy, add);
}

bool Path_DirectoryExists(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool Path_CreateDirectory(const char* path, bool names_file, int* error) {
  std::string directory(path ? path : "");
  // "logs/a.txt" leaves "logs"; a bare "a.txt" leaves nothing, which counts as success.
  if (names_file) directory.erase(directory.find_last_of('/') == std::string::npos ? 0 : directory.find_last_of('/'));
  Path_FixSlash(directory, false);
  if (directory.empty()) {
    if (error) *error = 0;
    return true;
  }
  // Searching from 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once find gives npos.
  for (size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    const std::string level = directory.substr(0, end);
    if (!level.empty() && mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
      if (error) *error = errno + 100000;
      return false;
    }
    if (end == std::string::npos) break;
  }
  // mkdir also gives EEXIST for a regular file, so the result is checked.
  if (!Path_DirectoryExists(directory.c_str())) {
    if (error) *error = EEXIST + 100000;
    return false;
  }
  if (error) *error = 0;
  return true;
}
