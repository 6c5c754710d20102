// Path texts: normalising, resolving "~", taking paths apart, comparing,
// file URLs, and the path keys of the brace-macro expansion. Nothing here
// touches the file system (see core/files/path-fs.h for that).
//
// Paths are UTF-8. This module writes '/' and accepts '\\' as a separator on
// input; the component functions also stop at ':'. A null path (or a null
// required output) is fatal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// Flags of Path_Fix. The low byte is the separator to write (0 means '/').
constexpr int kPathFixSeparatorMask = 0x00FF;
constexpr int kPathFixRemoveTrailing = 0x0100;  // except from a lone root separator
constexpr int kPathFixAddTrailing = 0x0200;
constexpr int kPathFixKeepSeparator = 0x0800;   // keep separators as found; 0x200 then appends '/'

// Text operations (no file-system access).

// Normalises from byte `start` on: collapses separator runs, drops ".",
// resolves ".." (never above a root; kept at the front of a relative path)
// and applies the trailing-separator flags. Returns `path`.
std::string& Path_Fix(std::string& path, int flags, size_t start = 0);
std::string& Path_FixSlash(std::string& path, bool add);
std::string Path_FixSlash(std::string_view path, bool add);
// Replaces a leading "~" (alone or before a separator) with the home
// directory, then normalises, keeping whether the path ended with a
// separator. Without a known home the "~" stays. Never makes a relative
// path absolute.
std::string& Path_Resolve(std::string& path);
std::string Path_Resolve(std::string_view path);
bool Path_IsAbsolute(std::string_view path);
// Cuts after the last separator ('/', '\\' or ':'), keeping it; empty when
// there is none.
void Path_RemoveFilename(std::string& path);
std::string_view Path_RemoveFilename(std::string_view path);
// Everything after the last separator (the whole text when there is none).
std::string_view Path_RemoveDirectory(std::string_view path);
// The last component; `without_extension` cuts it before its last '.'
// unless it ends with '.' (".profile" gives an empty view).
std::string_view Path_ParseFilename(std::string_view path, bool without_extension);
// The text after the last '.' of the last component (from the dot with
// `with_dot`); empty when there is none or the text ends with '.'.
std::string_view Path_ParseExtension(std::string_view path, bool with_dot);
std::string_view Path_RemoveExtension(std::string_view path);
// True when something was removed.
bool Path_RemoveExtension(std::string& path);
// '/' and '\\' match, trailing separators are ignored, a leading "~" stands
// for the home directory; nothing else is normalised.
bool Path_Compare(std::string_view a, std::string_view b, bool ignore_case);
// "file://" URLs with the path percent-encoded; a relative path is taken
// from the working directory.
std::string Path_ConvertToURL(std::string_view path);
// The percent-decoded path of a "file:" URL (scheme in lower case); empty
// for anything else.
std::string Path_ConvertFromURL(std::string_view url);
// The path keys of the brace-macro expansion ("pathSlash", "pathParse",
// "PathToUrl", "PathFromUrl", "pathJoin", "pathFix"). False when the key is
// not one of them or needs an argument it was not given.
bool Path_ExpandKey(const char* key, const char* argument, std::ostream& out);
