// The Pipe handle: settings, open on demand, and "Pipe"/"Read" notifications
// for what a started program writes.
#include "core/process/pipe.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/base64.h"

// `platform` is null exactly while the pipe is closed. The name, buffer size and open_existing
// take effect at the next Pipe_Open, while `is_in` also decides whether Pipe_Process reads.
struct Pipe {
  ClassStruct header;
  PlatformPipe* platform = nullptr;
  char name[kPipeNameMax + 1] = {};
  int32_t buffer_size = 0;
  int64_t transferred = 0;
  bool open_existing = false;
  bool is_in = true;
};

namespace {

Pipe* Self(Pipe* pipe) {
  CHECK_CLASS(pipe, kPipeClassTag);
  return pipe;
}

void ClosePlatform(Pipe* pipe) {
  // Platform_PipeClose also nulls the pointer, which is what marks the pipe closed.
  if (pipe->platform != nullptr) Platform_PipeClose(&pipe->platform);
}

// Registered in Pipe_Create as the deleter. The object was built with placement new in
// MEMORY_ALLOC storage, so the destructor is called by hand before the memory is freed.
bool DeletePipe(void** location) {
  Pipe* pipe = Self(static_cast<Pipe*>(*location));
  ClosePlatform(pipe);
  Class_UntrackInstance(pipe);
  pipe->~Pipe();
  MEMORY_FREE(pipe);
  *location = nullptr;
  return true;
}

// A name comes from scripts: it must stay one entry of the pipe directory.
bool IsOneFileName(std::string_view name) {
  // "job.1" passes, while "../job" fails on the slash. An empty name does not come here, because
  // Pipe_Open takes it as anonymous.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Pipe* Pipe_Create() {
  auto* pipe = new (MEMORY_ALLOC(sizeof(Pipe), kMemoryZeroFill)) Pipe;
  pipe->header = ClassStruct(kPipeClassTag, DeletePipe);
  Class_TrackInstance(pipe);
  return pipe;
}

Pipe* Pipe_AddRef(Pipe* pipe) { return static_cast<Pipe*>(Class_AddRef(Self(pipe))); }

int Pipe_Release(Pipe** pipe) {
  CHECK_POINTER(pipe);
  Self(*pipe);
  return Class_Release(reinterpret_cast<void**>(pipe));
}

bool Pipe_SetName(Pipe* pipe, const char* name) {
  Self(pipe);
  CHECK_POINTER(name);
  // The array has one byte more than kPipeNameMax, so the NUL fits even after a name cut to 319
  // characters.
  const size_t length = strnlen(name, kPipeNameMax);
  memcpy(pipe->name, name, length);
  pipe->name[length] = '\0';
  return true;
}

const char* Pipe_GetName(Pipe* pipe) { return Self(pipe)->name; }

bool Pipe_SetBufferSize(Pipe* pipe, int size) {
  Self(pipe);
  if (size <= 0) return false;
  pipe->buffer_size = size;
  return true;
}

int Pipe_GetBufferSize(Pipe* pipe) { return Self(pipe)->buffer_size; }

bool Pipe_SetOpenExisting(Pipe* pipe, bool open_existing) {
  Self(pipe)->open_existing = open_existing;
  return true;
}

bool Pipe_GetOpenExisting(Pipe* pipe) { return Self(pipe)->open_existing; }

bool Pipe_SetIsIn(Pipe* pipe, bool is_in) {
  Self(pipe)->is_in = is_in;
  return true;
}

bool Pipe_GetIsIn(Pipe* pipe) { return Self(pipe)->is_in; }

bool Pipe_Open(Pipe* pipe) {
  Self(pipe);
  // Closing first deletes the FIFO of the previous open, so it must come before a new one is made
  // under the same name.
  ClosePlatform(pipe);
  pipe->transferred = 0;
  // Left empty for a pipe without a name, which makes Platform_PipeOpen create an anonymous one.
  std::string path;
  if (pipe->name[0] != '\0') {
    if (!IsOneFileName(pipe->name)) {
      LOG_ERROR("Pipe name is not a file name (%s)", pipe->name);
      return false;
    }
    const std::string directory = Platform_GetPipeDirectory();
    if (directory.empty()) return false;
    // Joined without a separator, so the directory must end with "/".
    path = directory + pipe->name;
  }
  const int flags = (pipe->open_existing ? kPlatformPipeExisting : 0) | (pipe->is_in ? kPlatformPipeRead : 0);
  return Platform_PipeOpen(&pipe->platform, path.c_str(), pipe->buffer_size, flags);
}

bool Pipe_Start(Pipe* pipe) { return Pipe_Open(pipe); }

bool Pipe_IsOpen(Pipe* pipe) { return Self(pipe)->platform != nullptr; }

int Pipe_Read(Pipe* pipe, void* buffer, int size) {
  Self(pipe);
  CHECK_POINTER(buffer);
  int count = 0;
  if (pipe->platform == nullptr || !Platform_PipeRead(pipe->platform, buffer, size, &count)) return -1;
  pipe->transferred += count;
  // With 5 bytes read into a buffer of 8, index 5 gets the NUL; a full buffer gets none, so
  // callers must go by the count.
  if (count < size) static_cast<char*>(buffer)[count] = '\0';
  return count;
}

int Pipe_Write(Pipe* pipe, const void* bytes, int length) {
  Self(pipe);
  int count = 0;
  if (pipe->platform == nullptr || !Platform_PipeWrite(pipe->platform, bytes, length, &count)) return -1;
  pipe->transferred += count;
  return count;
}

int64_t Pipe_GetBytesTransferred(Pipe* pipe) { return Self(pipe)->transferred; }

// Returns true even when nothing is read or the read fails, so the result says nothing about the
// pipe's condition. Data beyond one block waits for the next call.
bool Pipe_Process(Pipe* pipe) {
  Self(pipe);
  if (!pipe->is_in || pipe->platform == nullptr) return true;
  uint8_t block[kPipeProcessBlock];
  int count = 0;
  if (!Platform_PipeRead(pipe->platform, block, sizeof block, &count)) return true;
  pipe->transferred += count;
  if (count == 0) return true;
  void* payload = Dictionary_Create();
  // The bytes may hold NULs or end in the middle of a character, which a plain string value could
  // not carry; "abc" is sent as "YWJj".
  Dictionary_SetStringByKey(payload, "buffer", core::Base64::Encode(std::span<const uint8_t>(block, static_cast<size_t>(count)), SIZE_MAX));
  NotificationCenter_Fire("Pipe", "Read", pipe->header.id, payload);
  // Drops the reference that Dictionary_Create gave this function.
  Dictionary_Release(&payload);
  return true;
}

bool Pipe_ValidHandle(const void* pointer) {
  // The tag is read through the pointer, so anything but null must point to a live handle.
  return pointer != nullptr && core::impl::HandleTag(pointer) == kPipeClassTag;
}

PlatformPipe* Pipe_GetStandardHandle(Pipe* pipe) { return Self(pipe)->platform; }

const char* Pipe_GetInstanceId(Pipe* pipe) { return Self(pipe)->header.id; }
