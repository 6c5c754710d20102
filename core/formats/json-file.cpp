// Loading and saving files and streams through a 4096-byte buffered stream.
#include "core/streams/bufstream.h"
#include "core/core.h"
#include "core/formats/document-io.h"
#include "core/files/file.h"
#include "core/formats/json.h"

namespace core {

namespace {

constexpr int kBufferSize = 4096;

}  // namespace

bool JSON::LoadStreamBuffered(Stream* stream) {
  CHECK_POINTER(stream);
  return impl::LoadThroughReadBuffer(stream, kBufferSize, [this](Stream* buffered) { return LoadStream(buffered); });
}

bool JSON::LoadFile(const char* path) {
  CHECK_POINTER(path);
  File* file = File_Create();
  bool loaded = false;
  if (File_Open(file, path, kFileOpenRead)) {
    loaded = LoadStreamBuffered(File_GetStreamHandle(file));
    File_Close(file);
  } else {
    Log(Severity::kError, "Unable to open file ({})", path);
  }
  File_Delete(&file);
  return loaded;
}

bool JSON::SaveFile(const char* path) {
  CHECK_POINTER(path);
  File* file = File_Create();
  bool saved = false;
  if (File_Open(file, path, kFileOpenWrite)) {
    BufferedStream* buffered = BufferedStream_Create();
    BufferedStream_SetWriteBufferSize(buffered, kBufferSize);
    BufferedStream_SetBaseStreamHandle(buffered, File_GetStreamHandle(file));
    Stream* stream = BufferedStream_GetStreamHandle(buffered);
    saved = SaveStream(stream);
    // An empty document leaves nothing to flush, which is no failure.
    int64_t written = 0;
    saved = (Stream_Flush(stream) || (Stream_Tell(stream, &written) && written == 0)) && saved;
    BufferedStream_Delete(&buffered);
    // Cut what a longer earlier content left behind.
    saved = File_Truncate(file) && saved;
    saved = File_Close(file) && saved;
  } else {
    Log(Severity::kError, "Unable to open file ({})", path);
  }
  File_Delete(&file);
  return saved;
}

}  // namespace core
