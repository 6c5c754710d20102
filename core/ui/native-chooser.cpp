// The folder chooser's suggested directory: made before the panel opens so
// that the panel can start in it, and taken away again when the user picks
// something else.
#include "core/ui/native-ui.h"

#include <strings.h>

#include "core/files/path-fs.h"
#include "core/files/path.h"

namespace core {

std::string NativeChooser::CreateSuggestedDirectory(const std::string& path) {
  if (Path_DirectoryExists(path.c_str())) return "";
  std::string base = Path_FixSlash(std::string_view(path), false);
  while (!base.empty() && !Path_DirectoryExists(base.c_str())) {
    Path_RemoveFilename(base);
    Path_FixSlash(base, false);
  }
  if (base.empty()) base.assign(1, '/');  // (a text literal here trips GCC 12's -Wrestrict)
  int error = 0;
  if (!Path_CreateDirectory(path.c_str(), false, &error)) return "";
  return Path_FixSlash(std::string_view(base), true);
}

void NativeChooser::RemoveSuggestedDirectory(const std::string& suggested, const std::string& base,
                                             const std::string& chosen) {
  if (base.empty()) return;
  if (chosen.size() >= suggested.size() && strncasecmp(chosen.c_str(), suggested.c_str(), suggested.size()) == 0)
    return;
  std::string current = Path_FixSlash(std::string_view(suggested), true);
  const std::string stop = Path_FixSlash(std::string_view(chosen), true);
  while (current != stop && current.size() > base.size() && Path_IsDirectoryEmpty(current.c_str(), true)) {
    int error = 0;
    if (!Path_EraseDirectory(current.c_str(), 1, &error)) return;
    Path_FixSlash(current, false);
    Path_RemoveFilename(current);
  }
}

}  // namespace core
