#include "core/files/file-replace.h"

#include <string>

#include "core/core.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/runtime/file-errors.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-descriptor.h"
#include "core/platform/platform-file.h"
#include "core/runtime/log.h"
#include "core/streams/bufstream.h"

namespace {

constexpr int kBufferSize = 4096;

// The temporary sibling as a write-only Stream. Writes are all-or-nothing,
// so the buffer above never sees a short write.
struct SiblingStream {
  Stream stream;
  int descriptor;
  const char* label;  // the path being saved, for injected errors
  int64_t written;
};

bool SiblingWrite(void* impl, const void* data, int size, int* done) {
  SiblingStream* self = static_cast<SiblingStream*>(impl);
  *done = 0;
  if (const int injected = test::UnitTest::FileErrorGet(self->label, true, 0)) {
    Stream_SetLastError(&self->stream, injected);
    return false;
  }
  if (size <= 0) return size == 0;
  if (!Platform_WriteAll(self->descriptor, data, static_cast<size_t>(size))) {
    Stream_SetLastError(&self->stream, Platform_GetLastError());
    return false;
  }
  *done = size;
  self->written += size;
  return true;
}

bool SiblingTell(void* impl, int64_t* position) {
  *position = static_cast<SiblingStream*>(impl)->written;
  return true;
}

constexpr StreamVptr kSiblingVptr = {
    .Peek = nullptr,
    .Write = SiblingWrite,
    .Read = nullptr,
    .Seek = nullptr,
    .Flush = nullptr,
    .Tell = SiblingTell,
    .Length = nullptr,
    .IsOpen = nullptr,
    .Close = nullptr,
};

// Runs the writer over a write buffer on `base` and flushes it; the first
// error code met goes to `*error`.
bool WriteBuffered(Stream* base, FileReplaceWriter writer, void* user, int* error) {
  BufferedStream* buffered = BufferedStream_Create();
  BufferedStream_SetWriteBufferSize(buffered, kBufferSize);
  BufferedStream_SetBaseStreamHandle(buffered, base);
  Stream* stream = BufferedStream_GetStreamHandle(buffered);
  bool written = writer(user, stream);
  written = Stream_Flush(stream) && written;
  if (!written) *error = Stream_GetLastError(base) != 0 ? Stream_GetLastError(base) : Stream_GetLastError(stream);
  BufferedStream_Delete(&buffered);
  return written;
}

bool WriteInPlace(const std::string& path, FileReplaceWriter writer, void* user, int* error) {
  File* file = File_Create();
  bool saved = false;
  if (File_Open(file, path.c_str(), kFileOpenWrite)) {
    saved = WriteBuffered(File_GetStreamHandle(file), writer, user, error);
    // Cut what a longer earlier content left behind.
    saved = saved && File_Truncate(file);
    if (!File_Close(file) && saved) saved = false;
    if (!saved && *error == 0) *error = File_GetLastError(file);
  } else {
    *error = File_GetLastError(file);
  }
  File_Delete(&file);
  return saved;
}

}  // namespace

bool File_Replace(const char* path, FileReplaceWriter writer, void* user, int* error) {
  CHECK_POINTER(path);
  CHECK_POINTER(writer);
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  PlatformReplaceTarget target;
  if (!Platform_GetReplaceTarget(path, &target)) {
    *error = Platform_GetLastError();
    LOG_DEBUG("Unable to follow links of [%s] [Err: %d]", path,
                 *error);
    return false;
  }
  // Other hard links must see the new content, which a rename would not give them.
  if (target.links > 1) return WriteInPlace(target.target, writer, user, error);

  std::string sibling;
  int descriptor = Platform_CreateSibling(target, &sibling);
  if (descriptor < 0 && !target.exists && Platform_ErrorMissing(Platform_GetLastError())) {
    Path_CreateDirectory(target.target.c_str(), true, nullptr);
    descriptor = Platform_CreateSibling(target, &sibling);
  }
  // A directory that allows no new name may still hold a writable file.
  if (descriptor < 0) {
    LOG_DEBUG("No sibling beside [%s] [Err: %d]; writing in place", target.target.c_str(), Platform_GetLastError());
    return WriteInPlace(target.target, writer, user, error);
  }

  SiblingStream out{Stream(nullptr, &kSiblingVptr), descriptor, path, 0};
  out.stream.impl = &out;
  bool saved = WriteBuffered(&out.stream, writer, user, error);
  if (saved && !Platform_DataSync(descriptor)) {
    *error = Platform_GetLastError();
    saved = false;
  }
  if (!Platform_CloseDescriptor(descriptor) && saved) {
    *error = Platform_GetLastError();
    saved = false;
  }
  if (saved && !Platform_Rename(sibling.c_str(), target.target.c_str())) {
    *error = Platform_GetLastError();
    saved = false;
  }
  if (!saved) {
    LOG_DEBUG("Unable to save [%s] [Err: %d]",
                 target.target.c_str(), *error);
    Platform_DeleteFile(nullptr, sibling.c_str());
    return false;
  }
  // The new name is only durable once its folder is: until then a power
  // cut may bring the old file back, or none.
  const std::string folder(Path_RemoveFilename(std::string_view(target.target)));
  if (!Platform_SyncDirectory(folder.empty() ? "." : folder.c_str())) {
    *error = Platform_GetLastError();
    LOG_DEBUG("Unable to sync the folder of [%s] [Err: %d]", target.target.c_str(), *error);
    return false;
  }
  return true;
}
