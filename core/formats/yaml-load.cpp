// Loading YAML from files and through a read buffer.
#include "core/core.h"
#include "core/formats/document-io.h"
#include "core/files/file.h"
#include "core/formats/yaml.h"

namespace core {

namespace {

constexpr int kReadBufferSize = 4096;

}  // namespace

bool YAML::LoadStreamBuffered(Stream* stream) {
  CHECK_POINTER(stream);
  const bool loaded =
      impl::LoadThroughReadBuffer(stream, kReadBufferSize, [this](Stream* buffered) { return LoadStream(buffered); });
  // LoadStream leaves its code on the buffered stream it was handed, so the code is copied to the
  // caller's stream here, unless that one already reports an error.
  if (!loaded && !Stream_HasError(stream)) Stream_SetLastError(stream, last_error_);
  return loaded;
}

bool YAML::LoadFile(const char* path) {
  CHECK_POINTER(path);
  File* file = File_Create();
  bool loaded = false;
  if (File_Open(file, path, kFileOpenRead)) {
    loaded = LoadStreamBuffered(File_GetStreamHandle(file));
    File_Close(file);
  } else {
    // LoadStream is not reached when the open fails, so the Dictionary would otherwise keep the
    // items of an earlier load.
    Reset();
    Log(Severity::kError, "Unable to open file ({})", path);
  }
  File_Delete(&file);
  return loaded;
}

}  // namespace core
