// Which names and link targets from a metafile may be placed under a root.
#include <string_view>

#include "base/metafile/metafile.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Calls `visit` with each component between separators (empty ones too);
// stops when it answers false.
template <typename Visit>
bool ForEachComponent(std::string_view text, Visit visit) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (!visit(text.substr(start, i - start), i == text.size())) return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

bool MetaFile_IsSafeName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()) || name.find('\0') != std::string_view::npos) return false;
  return ForEachComponent(name, [](std::string_view part, bool) { return !part.empty() && part != "." && part != ".."; });
}

bool MetaFile_IsSafeLinkTarget(std::string_view name, std::string_view target) {
  if (target.empty() || IsSeparator(target.front()) || target.find('\0') != std::string_view::npos) return false;
  // The depth of the link's own directory below the root.
  int depth = -1;
  ForEachComponent(name, [&depth](std::string_view, bool) {
    ++depth;
    return true;
  });
  return ForEachComponent(target, [&depth](std::string_view part, bool last) {
    if (part == "..") return --depth >= 0;
    if (part.empty() && !last) return false;  // "a//b"; a trailing separator marks a directory
    if (!part.empty() && part != ".") ++depth;
    return true;
  });
}
