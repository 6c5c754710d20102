// The binding of "QVR.FileSystem": path texts, queries and changes of the
// file system for pages.
//
// Pages are outside input: the changing methods (erase, rename, the copy's
// target, directory creation and erasure, group) only touch absolute paths
// outside the system's own trees and never the home directory itself.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/interop/coreinterop-internal.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/runtime/log.h"

using core::impl::ReturnBool;
using core::impl::ReturnFloat;
using core::impl::ReturnInt;
using core::impl::ReturnString;

namespace {

// Answers path and file system calls from scripts by reading the arguments, calling the matching
// Path or Platform function and storing its result. Arguments that are only read go through Text,
// while a path to be changed goes through Target, which runs Refused on it before the native
// function is reached. Refused applies the text rules of RefusedText twice, to the path as written
// and to the path rebuilt on its resolved directory. A refusal is an ordinary answer to the
// script, an error number or false, and not a rejected call. The class name used in the logs is
// "Path".
constexpr const char* kClass = "Path";
// Answered for a refused path by the methods that return an error number: fileErase,
// directoryCreate and directoryErase. EPERM is offset by the platform's errno base, so it is
// reported in the same form as an errno failure.
const int kRefusedError = kPlatformErrnoBase + EPERM;

// Whether `path` is `tree` or lies below it.
bool Under(std::string_view path, std::string_view tree) {
  // The character after the prefix decides: "/etc" and "/etc/hosts" are under "/etc", but
  // "/etcetera" is not, since its fifth character is 'e'. The size test comes first so that the
  // index stays inside the text.
  return path.compare(0, tree.size(), tree) == 0 && (path.size() == tree.size() || path[tree.size()] == '/');
}

// Trees of the system no page changes: "/var" except what lies below its
// "tmp", and every top-level "lib*" folder.
bool InSystemTree(std::string_view path) {
  static constexpr std::string_view kTrees[] = {"/bin", "/boot", "/dev", "/etc", "/proc",
                                                "/run", "/sbin", "/sys", "/usr", "/var"};
  // Must come before the loop, which would refuse the path through "/var". "/var/tmp" is 8
  // characters long, so "/var/tmp/a" is let through, while "/var/tmp" itself goes on to the loop
  // and is refused.
  if (Under(path, "/var/tmp") && path.size() > 8) return false;
  for (std::string_view tree : kTrees) {
    if (Under(path, tree)) return true;
  }
  // A bare prefix test without a separator check, so "/lib64" and "/lib/x" match, and so does a
  // top-level name such as "/library".
  return path.compare(0, 4, "/lib") == 0;
}

// Looks for ".." as a whole component, so "/a/../b" is found while "/a..b" and "/a/..." are not.
// For "/a/.." the pieces are "", "a" and "..", the last one cut at the end of the text.
bool HasDotDot(std::string_view path) {
  size_t start = 0;
  // With <= the empty piece after a trailing slash is still visited; the last piece sets start to
  // size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Without trailing separators ("/" stays "/").
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Judges the text alone, without touching the file system. True means refused.
bool RefusedText(const std::string& path) {
  // The empty test guards the path[0] access. A NUL is refused because the native functions
  // receive a C string, which would end there and name another path than the one checked.
  if (path.empty() || path.find('\0') != std::string::npos || path[0] != '/' || HasDotDot(path)) return true;
  const std::string trimmed = Trimmed(path);
  // Trimming comes first so that "/etc/" and "/etc" get the same verdict and "///" is recognized
  // as the root.
  if (trimmed == "/" || InSystemTree(trimmed)) return true;
  const std::string home = Trimmed(Platform_GetUserHome());
  // Only the home directory itself is refused; paths below it pass. An unknown (empty) home
  // switches the rule off.
  return !home.empty() && trimmed == home;
}

// The same rules for the path as written and for its directory with links
// resolved, so a link cannot lead a change into a refused tree.
bool Refused(const std::string& given) {
  std::string path = given;
  // RefusedText demands a leading '/', so a path starting with '~' has to be resolved before it is
  // judged.
  if (!path.empty() && path[0] == '~') Path_Resolve(path);
  if (RefusedText(path)) return true;
  const std::string trimmed = Trimmed(path);
  // The text has passed RefusedText, so it starts with '/' and is not the root; a slash is certain
  // to be found and a name follows it.
  const size_t slash = trimmed.find_last_of('/');
  // For "/data" the slash is at 0 and substr would give an empty text, hence the explicit "/".
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  // The directory is resolved instead of the whole path because realpath fails on a name that does
  // not exist yet, which is normal for a copy target or a new directory.
  char* real = realpath(parent.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string resolved = real;
  // realpath allocated the buffer with malloc because it was given a null pointer, so it is
  // released with free once it is copied.
  free(real);
  // Puts the last name back, slash included. If "/home/u/link" points to "/etc", then
  // "/home/u/link/x" becomes "/etc/x" and is refused.
  resolved += trimmed.substr(slash);
  return RefusedText(resolved);
}

// A path argument of a changing method; false (and logged) when refused.
bool Target(void* arguments, const char* method, const char* name, const char** value, bool* refused) {
  *refused = false;
  // False from here means that the argument is missing or not a String, and the caller rejects the
  // call.
  if (!ApiGen_GetStringPtr(arguments, kClass, method, name, false, value)) return false;
  // The pointer in *value shows the text only up to its first NUL, so the complete String is
  // fetched for the check.
  const std::optional<std::string>& whole = Dictionary_GetStringByKey(arguments, name);
  if (!whole.has_value() || Refused(*whole)) {
    LOG_ERROR("Refused path for %s.%s", kClass, method);
    *refused = true;
  }
  // A refused path also returns true: the argument was readable, and the caller must look at
  // *refused to give its own kind of answer.
  return true;
}

bool Text(void* arguments, const char* method, const char* name, const char** value) {
  return ApiGen_GetStringPtr(arguments, kClass, method, name, false, value);
}

bool Flag(void* arguments, const char* method, const char* name, bool* value) {
  return ApiGen_GetBoolean(arguments, kClass, method, name, false, value);
}

}  // namespace

// Conversions and queries take their paths as given; the refusal rules apply only in the cases
// that use Target.
bool Path_Invoke(void*, void* arguments, void* result) {
  const char* method = nullptr;
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  if (hash == 0) return false;
  const char* path = nullptr;
  bool flag = false;
  bool refused = false;
  int error = 0;
  switch (hash) {
    case ApiGen_MethodHash("pathResolve"):
      if (!Text(arguments, method, "path", &path)) return false;
      // The explicit string_view picks the overload that returns a new text; the std::string
      // overload used by Refused changes its argument.
      return ReturnString(result, Path_Resolve(std::string_view(path)));
    case ApiGen_MethodHash("pathFixSlash"):
      if (!Text(arguments, method, "path", &path) || !Flag(arguments, method, "trailingSlash", &flag)) return false;
      return ReturnString(result, Path_FixSlash(std::string_view(path), flag));
    case ApiGen_MethodHash("pathParseDirectory"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnString(result, Path_RemoveFilename(std::string_view(path)));
    case ApiGen_MethodHash("pathParseName"):
      if (!Text(arguments, method, "path", &path) || !Flag(arguments, method, "removeExtension", &flag)) return false;
      return ReturnString(result, Path_ParseFilename(path, flag));
    case ApiGen_MethodHash("pathParseExtension"):
      if (!Text(arguments, method, "path", &path) || !Flag(arguments, method, "includeDot", &flag)) return false;
      return ReturnString(result, Path_ParseExtension(path, flag));
    case ApiGen_MethodHash("pathCompare"): {
      const char* other = nullptr;
      if (!Text(arguments, method, "path", &path) || !Text(arguments, method, "comparePath", &other) ||
          !Flag(arguments, method, "ignoreCase", &flag))
        return false;
      return ReturnBool(result, Path_Compare(path, other, flag));
    }
    case ApiGen_MethodHash("pathConvertToUrl"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnString(result, Path_ConvertToURL(path));
    case ApiGen_MethodHash("pathConvertFromUrl"):
      if (!Text(arguments, method, "url", &path)) return false;
      return ReturnString(result, Path_ConvertFromURL(path));
    case ApiGen_MethodHash("fileExists"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnBool(result, Path_Exists(path));
    case ApiGen_MethodHash("fileGetSize"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnInt(result, Path_GetFileSize(path));
    case ApiGen_MethodHash("fileErase"):
      if (!Target(arguments, method, "path", &path, &refused)) return false;
      if (refused) return ReturnInt(result, kRefusedError);
      // The answer is the error number, not the function's return value; it stays 0 unless
      // Path_EraseFile writes one.
      Path_EraseFile(path, 1, &error);
      return ReturnInt(result, error);
    case ApiGen_MethodHash("fileCopy"): {
      const char* target = nullptr;
      // The source is only read, so it may lie in a tree where the target would be refused.
      if (!Text(arguments, method, "sourceFilename", &path) ||
          !Target(arguments, method, "targetFilename", &target, &refused) ||
          !Flag(arguments, method, "failIfExists", &flag))
        return false;
      // The && keeps a refused target away from Path_CopyFile, and the script then sees a plain
      // false.
      return ReturnBool(result, !refused && Path_CopyFile(path, target, flag, 1, &error, nullptr, nullptr));
    }
    case ApiGen_MethodHash("fileRename"): {
      const char* target = nullptr;
      // A rename changes both places, so both paths are checked. Target resets its flag on entry,
      // so sharing one flag would let an accepted target wipe out the refusal of the source.
      bool target_refused = false;
      if (!Target(arguments, method, "sourceFilename", &path, &refused) ||
          !Target(arguments, method, "targetFilename", &target, &target_refused))
        return false;
      return ReturnBool(result, !refused && !target_refused && Path_RenameFile(path, target, 1, &error));
    }
    case ApiGen_MethodHash("directoryExists"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnBool(result, Path_DirectoryExists(path));
    case ApiGen_MethodHash("directoryCreate"):
      if (!Target(arguments, method, "path", &path, &refused)) return false;
      if (refused) return ReturnInt(result, kRefusedError);
      Path_CreateDirectory(path, false, &error);
      return ReturnInt(result, error);
    case ApiGen_MethodHash("directoryErase"):
      if (!Target(arguments, method, "path", &path, &refused)) return false;
      if (refused) return ReturnInt(result, kRefusedError);
      Path_EraseDirectory(path, 1, &error);
      return ReturnInt(result, error);
    case ApiGen_MethodHash("directoryIsEmpty"):
      if (!Text(arguments, method, "path", &path)) return false;
      // Optional, so the reader's result is ignored and a missing item counts as false.
      ApiGen_GetBoolean(arguments, kClass, method, "ignoreMetadata", true, &flag);
      return ReturnBool(result, Path_IsDirectoryEmpty(path, flag));
    case ApiGen_MethodHash("setGroup"): {
      const char* type = nullptr;
      if (!Target(arguments, method, "path", &path, &refused) || !Text(arguments, method, "type", &type)) return false;
      return ReturnBool(result, !refused && Path_SetGroup(path, type));
    }
    case ApiGen_MethodHash("getCreationTime"): {
      double time = 0;
      if (!Text(arguments, method, "path", &path)) return false;
      // The script gets only the time; the error number is dropped, and the answer is 0 if the
      // function leaves the time untouched.
      Path_GetCreationTime(path, &time, &error);
      return ReturnFloat(result, time);
    }
    case ApiGen_MethodHash("getModifiedTime"): {
      double time = 0;
      if (!Text(arguments, method, "path", &path)) return false;
      Path_GetModifiedTime(path, &time, &error);
      return ReturnFloat(result, time);
    }
    case ApiGen_MethodHash("getFreeDiskSpace"):
      if (!Text(arguments, method, "path", &path)) return false;
      return ReturnInt(result, Platform_GetFreeDiskSpace(path));
    default: return false;
  }
}
