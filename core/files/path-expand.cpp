// The path keys of the brace-macro expansion.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/files/path.h"
#include "core/text/str.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits at the first comma; false when there is none.
bool SplitFirst(std::string_view text, std::string_view* head, std::string_view* tail) {
  // Only the first comma splits, so "dir,/a/b,c" gives "dir" and "/a/b,c" and the path may hold
  // commas. Without a comma both outputs keep their earlier values, which pathFix relies on.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  *head = text.substr(0, comma);
  *tail = text.substr(comma + 1);
  return true;
}

bool Is(std::string_view part, const char* name) {
  // Comparing the sizes first keeps a mere prefix from matching and keeps the comparison inside
  // the view, which need not end in a null.
  return part.size() == strlen(name) && strncasecmp(part.data(), name, part.size()) == 0;
}

// An unknown part name writes nothing, and the key still counts as handled.
void WriteParsePart(std::string_view part, std::string_view path, std::ostream& out) {
  if (Is(part, "dir") || Is(part, "directory")) {
    out << Path_RemoveFilename(path);
  } else if (Is(part, "name") || Is(part, "filename")) {
    out << Path_RemoveDirectory(path);
  } else if (Is(part, "title") || Is(part, "nameWithoutExtension") || Is(part, "filenameWithoutExtension")) {
    out << Path_ParseFilename(path, true);
  } else if (Is(part, "extension")) {
    out << Path_ParseExtension(path, false);
  } else if (Is(part, "extensionWithDot")) {
    out << Path_ParseExtension(path, true);
  }
}

std::string Join(std::string_view members) {
  std::string joined;
  for (size_t begin = 0;;) {
    const size_t comma = members.find(',', begin);
    const std::string_view member = members.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
    // A slash is added only when neither side has one: "a,b/,c" becomes "a/b/c". Empty members add
    // nothing, so "a,,b" gives "a/b".
    if (!joined.empty() && !IsSeparator(joined.back()) && !member.empty() && !IsSeparator(member[0]))
      joined.push_back('/');
    joined.append(member);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  // Needed before the next line, since back() on an empty string is undefined.
  if (joined.empty()) return joined;
  // The last member decides the ending: "a,b/" keeps its trailing separator and "a,b" gets none.
  return Path_Fix(joined, IsSeparator(joined.back()) ? kPathFixAddTrailing : kPathFixRemoveTrailing);
}

}  // namespace

// True means the key was handled here, even when nothing was written, as for pathParse without a
// comma. False means an unknown key, or a known one other than pathSlash without its argument.
bool Path_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  const std::string_view name = key;
  if (Is(name, "pathSlash")) {
    out << '/';
    return true;
  }
  const bool known = Is(name, "pathParse") || Is(name, "PathToUrl") || Is(name, "PathFromUrl") ||
                     Is(name, "pathJoin") || Is(name, "pathFix");
  if (!known || argument == nullptr || *argument == '\0') return false;
  const std::string_view text = argument;

  if (Is(name, "pathParse")) {
    std::string_view part, path;
    if (SplitFirst(text, &part, &path)) WriteParsePart(part, path, out);
  } else if (Is(name, "PathToUrl")) {
    out << Path_ConvertToURL(text);
  } else if (Is(name, "PathFromUrl")) {
    out << Path_ConvertFromURL(text);
  } else if (Is(name, "pathJoin")) {
    out << Join(text);
  } else {
    std::string_view path = text, flag;
    // Adding the separator is the default: only a flag that decodes to false removes it, while a
    // missing or undecodable flag adds it.
    const bool add = !SplitFirst(text, &path, &flag) || String_DecodeBoolean(flag).value_or(true);
    std::string fixed(path);
    out << Path_Fix(fixed, add ? kPathFixAddTrailing : kPathFixRemoveTrailing);
  }
  return true;
}
