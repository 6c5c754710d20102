/*
 * Opens, fills and closes files with plain POSIX calls, and renders a Dictionary as text for them.
 */
#include "core/web/diagnostics-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/data/dictionary.h"
#include "core/formats/json.h"

namespace core::webget {

int DiagnosticsFileOpen(const std::string& path, bool truncate) {
  // The mode 0600 applies only when this call creates the file; an existing one keeps its mode.
  const int flags = (truncate ? O_WRONLY | O_TRUNC : O_RDWR) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  return ::open(path.c_str(), flags, 0600);
}

bool DiagnosticsFileWrite(int descriptor, std::string_view text) {
  // write() may take only part of the text, so the loop continues with the rest; a result of 0
  // counts as failure and cannot spin.
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool DiagnosticsFileReplace(const std::string& path, std::string_view text) {
  const int descriptor = DiagnosticsFileOpen(path, true);
  if (descriptor < 0) return false;
  const bool written = DiagnosticsFileWrite(descriptor, text);
  // close() is tested first so that the descriptor is closed even after a failed write.
  return ::close(descriptor) == 0 && written;
}

std::string DiagnosticsJson(void* dictionary) {
  core::JSON writer(dictionary, true);
  std::string text(writer.SaveBufferEstimate() + 1, '\0');
  text.resize(writer.SaveBuffer(text.data(), text.size()));
  return text;
}

void DiagnosticsRelease(void** dictionary) {
  if (*dictionary != nullptr) Dictionary_Release(dictionary);
}

}  // namespace core::webget
