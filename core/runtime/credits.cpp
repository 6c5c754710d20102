// The credits text embedded in the executable: logged, printed and written beside the log.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/platform/platform-descriptor.h"
#include "core/runtime/debug-internal.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-launch.h"
#include "core/zip/zip-memory-io.h"

extern const uint8_t kCreditsArchive[];
extern const size_t kCreditsArchive_size;

namespace {

// The first entry of the embedded archive, read whole.
bool ReadCredits(std::string* text) {
  const ZipMemoryImage image{kCreditsArchive, kCreditsArchive_size};
  unzFile archive = ZipMemory_Open(&image);
  if (archive == nullptr) return false;
  bool ok = false;
  unz_file_info64 info;
  if (unzGoToFirstFile(archive) == UNZ_OK &&
      unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size <= INT_MAX && unzOpenCurrentFile(archive) == UNZ_OK) {
    text->resize(info.uncompressed_size);
    const int read = unzReadCurrentFile(archive, text->data(), static_cast<unsigned>(text->size()));
    ok = read >= 0 && static_cast<ZPOS64_T>(read) == info.uncompressed_size;
    unzCloseCurrentFile(archive);
  }
  unzClose(archive);
  return ok;
}

// Each line as its own log line: a CR LF pair is one break, empty lines
// stay, a final break adds nothing.
void LogLines(core::impl::Log& log, std::string_view text) {
  while (!text.empty()) {
    const size_t stop = text.find_first_of("\r\n");
    log.Write(text.substr(0, stop));
    if (stop == std::string_view::npos) break;
    const size_t next = text.compare(stop, 2, "\r\n") == 0 ? stop + 2 : stop + 1;
    text.remove_prefix(next);
  }
}

bool WriteFile(const std::string& path, const std::string& text) {
  const int file = Platform_OpenGuarded(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return false;
  const bool written = Platform_WriteAll(file, text.data(), text.size());
  close(file);
  return written;
}

}  // namespace

void core::impl::ShowCredits() {
  std::string text;
  if (!ReadCredits(&text)) return;
  core::impl::Log& log = core::Log();
  if (log.IsEnabled()) {
    log.Write("Credits:");
    LogLines(log, text);
  }
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
  const std::string path = log.GetFilename("credits.txt");
  if (WriteFile(path, text)) Platform_ShellOpen(path.c_str(), nullptr);
}
