// Path text operations: normalising, resolving "~", components, comparing.
#include "core/files/path.h"

#include <cctype>
#include <vector>

#include "core/platform/platform-dirs.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
// A ':' counts only when a file name is split off. Path_Fix treats it as ordinary text, so "C:" is
// a plain component there.
bool IsComponentSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Position after the last '/', '\\' or ':' (0 when there is none).
size_t FilenameStart(std::string_view path) {
  // `i` is one past the character looked at, which lets the unsigned count stop at 0. "a/b.txt"
  // gives 2; "a/" also gives 2, which leaves an empty file name.
  for (size_t i = path.size(); i > 0; --i)
    if (IsComponentSeparator(path[i - 1])) return i;
  return 0;
}

// `text` is a view into the copy Path_Fix makes of its input, so that copy has to outlive the
// list.
struct Component {
  std::string_view text;
  char separator;  // the first separator that followed it, or 0
  bool fixed;      // a leading ".." of a relative path: no later ".." removes it
};

}  // namespace

std::string& Path_Fix(std::string& path, int flags, size_t start) {
  // An empty path, or a `start` at or past the end, returns before the flags are looked at:
  // neither "." nor a trailing separator is added to it.
  if (path.size() <= start) return path;
  const bool keep = (flags & kPathFixKeepSeparator) != 0;
  // With kPathFixKeepSeparator the low byte is ignored; `chosen` is then '/' and serves only for
  // an appended trailing separator.
  const char chosen = keep || (flags & kPathFixSeparatorMask) == 0 ? '/' : static_cast<char>(flags & kPathFixSeparatorMask);
  const std::string source = path.substr(start);
  const std::string_view text = source;

  std::string root;
  size_t i = 0;
  if (IsSeparator(text[0])) {
    // A leading run shrinks to one separator, so "//a" becomes "/a".
    root.push_back(keep ? text[0] : chosen);
    while (i < text.size() && IsSeparator(text[i])) ++i;
  }
  const bool rooted = !root.empty();

  std::vector<Component> kept;
  for (bool first = true; i < text.size(); first = false) {
    const size_t begin = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    const std::string_view name = text.substr(begin, i - begin);
    const char separator = i < text.size() ? text[i] : 0;
    while (i < text.size() && IsSeparator(text[i])) ++i;

    if (name == "." && (rooted || !first)) continue;
    if (name == "..") {
      // ".." takes back the component before it together with that one's separator: "a/b/../c"
      // becomes "a/c", and "a/b/.." becomes "a/".
      if (!kept.empty() && !kept.back().fixed) {
        kept.pop_back();
      } else if (!rooted) {
        // With nothing left to cancel, a relative path keeps the "..", so "a/../../b" becomes
        // "../b". Under a root it is dropped: "/../a" becomes "/a".
        kept.push_back({name, separator, true});
      }
      continue;
    }
    kept.push_back({name, separator, false});
  }

  std::string result = root;
  for (const Component& component : kept) {
    result.append(component.text);
    // A last component without a separator adds none, so a trailing separator survives or stays
    // absent until the flags below decide.
    if (component.separator != 0) result.push_back(keep ? component.separator : chosen);
  }
  // Everything cancelled out in a relative path: that is the current
  // directory, never the root.
  if (result.empty()) result = ".";

  const bool only_root = rooted && result.size() == 1;
  // `result` is at least "." by now, so back() has a character to read. Removing comes before
  // adding: with both flags set the text ends in exactly one separator.
  if ((flags & kPathFixRemoveTrailing) && !only_root && IsSeparator(result.back())) result.pop_back();
  if ((flags & kPathFixAddTrailing) && !IsSeparator(result.back())) result.push_back(chosen);

  path.replace(start, std::string::npos, result);
  return path;
}

std::string& Path_FixSlash(std::string& path, bool add) {
  // An empty path stays empty even with `add`, because Path_Fix returns early for it.
  return Path_Fix(path, add ? kPathFixAddTrailing : kPathFixRemoveTrailing);
}

std::string Path_FixSlash(std::string_view path, bool add) {
  std::string copy(path);
  // `copy` is an lvalue, so the call picks the std::string& overload and does not recurse. That
  // overload returns a reference, and std::move spares a second copy of the text.
  return std::move(Path_FixSlash(copy, add));
}

std::string& Path_Resolve(std::string& path) {
  if (path.empty()) return path;
  // "~name" is left alone; only "~" and "~/..." are replaced.
  if (path[0] == '~' && (path.size() == 1 || IsSeparator(path[1]))) {
    const std::string home = Platform_GetUserHome();
    if (!home.empty()) path.replace(0, 1, home);
  }
  // Path_Fix alone would turn "a/b/.." into "a/". Choosing the flag from the last character before
  // normalising gives "a" here, and "a/" for "a/b/../".
  return Path_Fix(path, IsSeparator(path.back()) ? kPathFixAddTrailing : kPathFixRemoveTrailing);
}

std::string Path_Resolve(std::string_view path) {
  std::string copy(path);
  return std::move(Path_Resolve(copy));
}

// "~/x" and "C:/x" are not absolute by this test; resolve "~" first if that matters.
bool Path_IsAbsolute(std::string_view path) { return !path.empty() && IsSeparator(path[0]); }

void Path_RemoveFilename(std::string& path) { path.resize(FilenameStart(path)); }

// The views returned by this and the following functions point into the caller's text and are
// valid only as long as it is.
std::string_view Path_RemoveFilename(std::string_view path) { return path.substr(0, FilenameStart(path)); }

std::string_view Path_RemoveDirectory(std::string_view path) { return path.substr(FilenameStart(path)); }

std::string_view Path_ParseFilename(std::string_view path, bool without_extension) {
  std::string_view name = path.substr(FilenameStart(path));
  // Names such as ".." end with a dot and stay whole. Otherwise only the last extension goes:
  // "a.tar.gz" gives "a.tar".
  if (without_extension && !name.empty() && name.back() != '.') {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
  }
  return name;
}

std::string_view Path_ParseExtension(std::string_view path, bool with_dot) {
  if (path.empty() || path.back() == '.') return {};
  const size_t dot = path.rfind('.');
  // A dot in a directory name is no extension: in "v1.2/readme" the dot is at 2 and the name
  // starts at 5.
  if (dot == std::string_view::npos || dot < FilenameStart(path)) return {};
  return path.substr(with_dot ? dot : dot + 1);
}

std::string_view Path_RemoveExtension(std::string_view path) {
  if (path.empty() || path.back() == '.') return path;
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < FilenameStart(path)) return path;
  return path.substr(0, dot);
}

bool Path_RemoveExtension(std::string& path) {
  // The explicit view selects the other overload. Its answer is a prefix of `path`, so the length
  // is all that is needed to cut the string in place.
  const size_t length = Path_RemoveExtension(std::string_view(path)).size();
  if (length == path.size()) return false;
  path.resize(length);
  return true;
}

namespace {

// A leading "~" alone or before a separator names the home directory.
bool NamesHome(std::string_view path) { return !path.empty() && path[0] == '~' && (path.size() == 1 || IsSeparator(path[1])); }

std::string_view WithoutTrailingSeparators(std::string_view path) {
  // Stopping at length 1 keeps a lone root: "///" becomes "/", not an empty text.
  size_t length = path.size();
  while (length > 1 && IsSeparator(path[length - 1])) --length;
  return path.substr(0, length);
}

bool SameBytes(std::string_view a, std::string_view b, bool ignore_case) {
  // Equal length is required, so "a//b" and "a/b" differ; callers wanting them equal must run
  // Path_Fix first.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which UTF-8 bytes would be
    // where char is signed.
    const unsigned char x = a[i], y = b[i];
    if (IsSeparator(x) && IsSeparator(y)) continue;
    if (x == y) continue;
    if (ignore_case && std::tolower(x) == std::tolower(y)) continue;
    return false;
  }
  return true;
}

}  // namespace

bool Path_Compare(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  // One side under "~" compares with the home directory in its place; two
  // sides under "~" compare as they are.
  std::string expanded;
  if (NamesHome(a) != NamesHome(b)) {
    std::string_view& home_side = NamesHome(a) ? a : b;
    expanded = Platform_GetUserHome();
    while (!expanded.empty() && IsSeparator(expanded.back())) expanded.pop_back();
    if (expanded.empty()) return false;
    // The home directory has lost its trailing separators, so "~/x" becomes "/home/u/x" rather
    // than "/home/u//x", which SameBytes would not match.
    expanded.append(home_side.substr(1));
    // The view now points into `expanded`, which therefore must stay unchanged until the
    // comparison is done.
    home_side = expanded;
  }
  return SameBytes(WithoutTrailingSeparators(a), WithoutTrailingSeparators(b), ignore_case);
}
