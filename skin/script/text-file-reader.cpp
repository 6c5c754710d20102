/*
 * Reads a text file piece by piece on the main queue and hands each piece to the page as a
 * notification. A start opens the file, allocates the buffer and queues the first read step; each
 * step reads once, sends the whole characters it has, and queues the next one. A read that fails
 * or brings no bytes ends the run: what is left is sent, the file is closed and completion is
 * fired. The open file is the only sign that a run is going on, so a second start and a late step
 * both test it first.
 */
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/interop/apigen.h"
#include "core/runtime/core-class.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "skin/script/script-object.h"
#include "skin/script/text-file.h"
#include "workflow/script/script-call.h"

namespace {
constexpr const char* kType = "TextFileReader";
constexpr int kNameSize = 1024;
constexpr int kDefaultBuffer = 4096;
}  // namespace

struct TextFileReader {
  ClassStruct header;
  ClassPrintStruct print{};
  File* file = nullptr;
  char name[kNameSize] = {};
  uint8_t* buffer = nullptr;
  int buffer_size = kDefaultBuffer;  // of the buffer allocated by the next start
  // Size of the buffer now in use. Kept apart from buffer_size so that a size set during a run
  // cannot make ReadStep read past the allocation.
  int allocated = 0;
  int held = 0;  // an incomplete UTF-8 tail kept at the buffer's front
  // Grows over the object's whole life, while read_since_start goes back to 0 at each start.
  int64_t bytes_read = 0;
  int64_t read_since_start = 0;
  int64_t file_size = 0;
};

namespace {

// Returns the handle, so an accessor can check it and read a field in one expression.
TextFileReader* Check(TextFileReader* reader) {
  CHECK_CLASS(reader, kTextFileReaderClassTag);
  return reader;
}

bool Delete(void** location) {
  CHECK_POINTER(location);
  TextFileReader* reader = Check(static_cast<TextFileReader*>(*location));
  // Queued steps carry the bare reader pointer, so they must go before the memory does.
  EventQueue_RemoveInstance(nullptr, reader);
  MEMORY_FREE(reader->buffer);
  File_Delete(&reader->file);
  Class_UntrackInstance(reader);
  reader->~TextFileReader();
  MEMORY_FREE(reader);
  *location = nullptr;
  return true;
}

// The bytes at the end of `bytes` that begin a UTF-8 sequence the chunk
// does not finish; 0 when it ends on a whole character.
int IncompleteTail(const uint8_t* bytes, int length) {
  // Walks back over continuation bytes to the lead byte and compares its sequence length with the
  // bytes present. For a chunk ending in E2 82, back = 2 finds E2, which needs 3 bytes, so the
  // tail is 2; with E2 82 AC, back = 3 and the tail is 0.
  for (int back = 1; back <= 3 && back <= length; ++back) {
    const uint8_t c = bytes[length - back];
    if ((c & 0xC0) == 0x80) continue;
    const int needed = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return needed > back ? back : 0;
  }
  // Three continuation bytes in a row end up here, as in F0 9F 98 80: a four-byte character is
  // then already whole, so nothing is held back.
  return 0;
}

void FireChunk(TextFileReader* reader, const uint8_t* bytes, int length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  void* info = Dictionary_Create();
  // The buffer has no terminator after the chunk, so the search for a zero byte must be bounded by
  // length.
  Dictionary_AddString(info, "text", std::string_view(text, strnlen(text, size_t(length))));
  SkinScriptObject_Fire(kType, "Read", reader, info);
  Dictionary_Release(&info);
}

bool ReadStep(void* user) {
  TextFileReader* reader = Check(static_cast<TextFileReader*>(user));
  if (!File_IsOpen(reader->file)) return true;
  int count = 0;
  // Reads behind the held tail and leaves one byte of the buffer unused. A tail is held only when
  // it is shorter than the chunk, so held is at most allocated - 2 and there is room for at least
  // one byte.
  const bool more = File_Read(reader->file, reader->buffer + reader->held, reader->allocated - 1 - reader->held,
                              &count);
  reader->bytes_read += count;
  reader->read_since_start += count;
  int length = reader->held + count;
  if (more && count > 0) {
    const int tail = IncompleteTail(reader->buffer, length);
    // With 4095 bytes ending in E2 82, 4093 are sent and 2 are held. A chunk that is nothing but
    // tail is sent as it is; holding it could fill a tiny buffer and stop the reading.
    const int deliver = tail < length ? length - tail : length;
    FireChunk(reader, reader->buffer, deliver);
    reader->held = length - deliver;
    // Only after the chunk was sent, as this overwrites its first bytes.
    std::memmove(reader->buffer, reader->buffer + deliver, size_t(reader->held));
    EventQueue_AddProcess(nullptr, reader, ReadStep);
    return true;
  }
  // No more bytes will come to finish a held tail, so it goes out unfinished.
  if (length > 0) FireChunk(reader, reader->buffer, length);
  reader->held = 0;
  const int error = File_GetLastError(reader->file);
  if (error > 0) SkinScriptObject_Log(&reader->print, "Failed to read from text file (%s) (%d).", reader->name, error);
  // Closed before completion is fired, because a start is ignored while the file is open.
  File_Close(reader->file);
  SkinScriptObject_FireComplete(kType, reader, error == 0);
  return true;
}

}  // namespace

TextFileReader* TextFileReader_Create() {
  void* block = MEMORY_ALLOC(sizeof(TextFileReader), kMemoryZeroFill);
  // Built in place in MEMORY_ALLOC memory, which is why Delete calls the destructor and
  // MEMORY_FREE itself.
  TextFileReader* reader = new (block) TextFileReader();
  reader->header = ClassStruct(kTextFileReaderClassTag, Delete);
  Class_TrackInstance(reader);
  SkinScriptObject_InitPrint(&reader->print, reader, kType);
  reader->file = File_Create();
  File_SetRetries(reader->file, 1);
  return reader;
}

int TextFileReader_Release(TextFileReader** reader) {
  CHECK_POINTER(reader);
  Check(*reader);
  return Class_Release(reinterpret_cast<void**>(reader));
}

const char* TextFileReader_GetInstanceId(TextFileReader* reader) { return Check(reader)->header.id; }
const char* TextFileReader_GetFileName(TextFileReader* reader) { return Check(reader)->name; }

bool TextFileReader_SetFileName(TextFileReader* reader, const char* name) {
  Check(reader);
  CHECK_POINTER(name);
  // Used by the next start; a run in progress keeps the file it has open.
  String_CopyLength(reader->name, name, kNameSize);
  return true;
}

int TextFileReader_GetBufferSize(TextFileReader* reader) { return Check(reader)->buffer_size; }

bool TextFileReader_SetBufferSize(TextFileReader* reader, int size) {
  Check(reader);
  // One byte would leave no room for a chunk; more than 16 MiB per chunk is
  // no text a page shows.
  if (size < kTextFileReaderMinBuffer || size > kTextFileReaderMaxBuffer) return false;
  reader->buffer_size = size;
  return true;
}

int64_t TextFileReader_GetFileSize(TextFileReader* reader) { return Check(reader)->file_size; }

int64_t TextFileReader_GetBytesLeft(TextFileReader* reader) {
  Check(reader);
  const int64_t left = reader->file_size - reader->read_since_start;
  // A file that grows during the run can yield more than the size taken at start: 120 bytes read
  // of 100 would give -20, answered as 0.
  return left > 0 ? left : 0;
}

int64_t TextFileReader_GetBytesRead(TextFileReader* reader) { return Check(reader)->bytes_read; }

bool TextFileReader_Start(TextFileReader* reader) {
  Check(reader);
  CHECK_MAIN_THREAD();
  if (File_IsOpen(reader->file)) {
    SkinScriptObject_Log(&reader->print, "Trying to start an already open file (%s).", reader->name);
    return true;
  }
  if (reader->name[0] == '\0') {
    SkinScriptObject_Log(&reader->print, "Filename is empty.");
    SkinScriptObject_FireComplete(kType, reader, false);
    return true;
  }
  if (!File_Open(reader->file, reader->name, kFileOpenRead | kFileOpenShare)) {
    SkinScriptObject_FireComplete(kType, reader, false);
    return true;
  }
  // The buffer of the previous run is kept until here, or until Delete.
  MEMORY_FREE(reader->buffer);
  reader->allocated = reader->buffer_size;
  reader->buffer = static_cast<uint8_t*>(MEMORY_ALLOC(size_t(reader->allocated), 0));
  reader->buffer[0] = 0;
  reader->held = 0;
  reader->read_since_start = 0;
  reader->file_size = File_GetFileSize(reader->file);
  SkinScriptObject_Fire(kType, "Start", reader, nullptr);
  // The first read is queued, not done here, so "Start" is fired before any "Read".
  EventQueue_AddProcess(nullptr, reader, ReadStep);
  return true;
}

bool TextFileReader_Invoke(void* object, void* arguments, void* result) {
  TextFileReader* reader = Check(static_cast<TextFileReader*>(object));
  ScriptCall call(arguments, result, kType);
  const char* text = nullptr;
  int number = 0;
  switch (call.Hash()) {
    case ApiGen_MethodHash("getFileName"): return call.AnswerText(TextFileReader_GetFileName(reader));
    case ApiGen_MethodHash("setFileName"): {
      // A missing argument fails the call itself, whereas a refused path is a normal answer of
      // false.
      if (!call.Text("fileName", &text)) return false;
      std::string path;
      if (!SkinScriptObject_ResolvePagePath(text, &path)) return call.Answer(false);
      return call.Answer(TextFileReader_SetFileName(reader, path.c_str()));
    }
    case ApiGen_MethodHash("getBufferSize"): return call.AnswerInt(TextFileReader_GetBufferSize(reader));
    case ApiGen_MethodHash("setBufferSize"):
      return call.Int("bufferSize", &number) && call.Answer(TextFileReader_SetBufferSize(reader, number));
    case ApiGen_MethodHash("getFileSize"): return call.AnswerInt(TextFileReader_GetFileSize(reader));
    case ApiGen_MethodHash("getBytesLeft"): return call.AnswerInt(TextFileReader_GetBytesLeft(reader));
    case ApiGen_MethodHash("start"): return call.Answer(TextFileReader_Start(reader));
    default: return false;
  }
}

bool TextFileReader_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                         InteropProcessFunc* process) {
  // No process function: the reader queues its own steps.
  return SkinScriptObject_CreateInstance<TextFileReader, TextFileReader_Create, TextFileReader_Release>(
      TextFileReader_Invoke, nullptr, object, invoke, release, process);
}
