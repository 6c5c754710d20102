// Loading and saving XML files.
#include "core/core.h"
#include "core/files/file-replace.h"
#include "core/files/file.h"
#include "core/formats/document-io.h"
#include "core/formats/xml.h"

namespace core {

namespace {

// Size given to the read buffer that LoadFile puts between the file and the scanner.
constexpr int kBufferSize = 4096;

}  // namespace

// The File object is deleted on both paths but closed only after a successful open. Just the open
// failure is logged here; a failed parse only gives false.
bool XML::LoadFile(const char* path) {
  CHECK_POINTER(path);
  File* file = File_Create();
  bool loaded = false;
  if (File_Open(file, path, kFileOpenRead)) {
    loaded = impl::LoadThroughReadBuffer(File_GetStreamHandle(file), kBufferSize,
                                         [this](Stream* stream) { return LoadStream(stream); });
    File_Close(file);
  } else {
    Log(Severity::kError, "Unable to open file ({})", path);
  }
  File_Delete(&file);
  return loaded;
}

// Without a bound dictionary this returns before File_Replace runs, so a file already at the path
// stays untouched.
bool XML::SaveFile(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  const bool saved = File_Replace(path, [this](Stream* stream) { return SaveStream(stream); });
  if (!saved) Log(Severity::kError, "Unable to open file ({})", path);
  return saved;
}

}  // namespace core
