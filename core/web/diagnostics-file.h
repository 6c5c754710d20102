// The files the web diagnostics write beside the log ("analytics.yaml",
// "xcache.json", "har"): private to the user like the log itself (0600) and
// never through a symbolic link planted at their name.
#pragma once

#include <string>
#include <string_view>

namespace core::webget {

// Opens `path` for writing (created 0600, O_NOFOLLOW); with `truncate` the
// file starts empty, otherwise it is opened for reading and writing as it
// is. The descriptor, or -1 with errno set.
int DiagnosticsFileOpen(const std::string& path, bool truncate);
// Writes all of `text`; false on a write failure.
bool DiagnosticsFileWrite(int descriptor, std::string_view text);
// The whole of `text` into a new file at `path`; false when it cannot be
// opened or written.
bool DiagnosticsFileReplace(const std::string& path, std::string_view text);

// The compact JSON text of a Dictionary.
std::string DiagnosticsJson(void* dictionary);
// Releases a Dictionary that may not exist (null stays null).
void DiagnosticsRelease(void** dictionary);

}  // namespace core::webget
