/*
 * Writes text supplied by a page to a file, directly within each call and without queued steps.
 * The expected order is open, any number of writes, then close. The file handle is the only state,
 * so each of these calls tests whether it is open and returns false when made out of turn.
 */
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/files/file.h"
#include "core/interop/apigen.h"
#include "core/runtime/core-class.h"
#include "core/text/strw.h"
#include "skin/script/script-object.h"
#include "skin/script/text-file.h"
#include "workflow/script/script-call.h"

struct TextFileWriter {
  ClassStruct header;
  File* file = nullptr;
};

namespace {

TextFileWriter* Check(TextFileWriter* writer) {
  CHECK_CLASS(writer, kTextFileWriterClassTag);
  return writer;
}

// Runs for the last reference. The writer queues no steps, so there are none to cancel before the
// memory is freed.
bool Delete(void** location) {
  CHECK_POINTER(location);
  TextFileWriter* writer = Check(static_cast<TextFileWriter*>(*location));
  File_Delete(&writer->file);
  Class_UntrackInstance(writer);
  writer->~TextFileWriter();
  MEMORY_FREE(writer);
  *location = nullptr;
  return true;
}

}  // namespace

TextFileWriter* TextFileWriter_Create() {
  void* block = MEMORY_ALLOC(sizeof(TextFileWriter), kMemoryZeroFill);
  TextFileWriter* writer = new (block) TextFileWriter();
  writer->header = ClassStruct(kTextFileWriterClassTag, Delete);
  Class_TrackInstance(writer);
  writer->file = File_Create();
  File_SetRetries(writer->file, 1);
  return writer;
}

int TextFileWriter_Release(TextFileWriter** writer) {
  CHECK_POINTER(writer);
  Check(*writer);
  return Class_Release(reinterpret_cast<void**>(writer));
}

const char* TextFileWriter_GetInstanceId(TextFileWriter* writer) { return Check(writer)->header.id; }

bool TextFileWriter_Open(TextFileWriter* writer, const char* path) {
  Check(writer);
  CHECK_POINTER(path);
  // Opening an open file is fatal in the file layer; a page gets false.
  if (File_IsOpen(writer->file)) return false;
  return SkinScriptObject_OpenForWriting(writer->file, path, kFileOpenWrite);
}

bool TextFileWriter_Write(TextFileWriter* writer, const char* text, int* characters) {
  Check(writer);
  CHECK_POINTER(text);
  CHECK_POINTER(characters);
  *characters = 0;
  if (!File_IsOpen(writer->file)) return false;
  const size_t length = std::strlen(text);
  int written = 0;
  const bool ok = File_Write(writer->file, text, int(length), &written);
  *characters = int(StringUtf8_Length(std::string_view(text, size_t(written))));
  return ok;
}

bool TextFileWriter_Close(TextFileWriter* writer) {
  Check(writer);
  if (!File_IsOpen(writer->file)) return false;
  // Must come before the close, while the handle still has its write position. After 30 bytes
  // written over an old file of 100, this drops the remaining 70. It is done only here, so a
  // writer has to be closed, not just released, for the old tail to be cut.
  File_Truncate(writer->file);
  return File_Close(writer->file);
}

bool TextFileWriter_Invoke(void* object, void* arguments, void* result) {
  TextFileWriter* writer = Check(static_cast<TextFileWriter*>(object));
  ScriptCall call(arguments, result, "TextFileWriter");
  const char* text = nullptr;
  switch (call.Hash()) {
    case ApiGen_MethodHash("open"): {
      if (!call.Text("path", &text)) return false;
      std::string path;
      // A refused path stops at the first operand, so the open is not tried and the writer stays
      // as it was.
      return call.Answer(SkinScriptObject_ResolvePagePath(text, &path) && TextFileWriter_Open(writer, path.c_str()));
    }
    case ApiGen_MethodHash("write"): {
      if (!call.Text("value", &text)) return false;
      int characters = 0;
      // The page is answered with the count instead of the write's result; a closed writer gives
      // 0.
      TextFileWriter_Write(writer, text, &characters);
      return call.AnswerInt(characters);
    }
    case ApiGen_MethodHash("close"): return call.Answer(TextFileWriter_Close(writer));
    default: return false;
  }
}

bool TextFileWriter_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                         InteropProcessFunc* process) {
  return SkinScriptObject_CreateInstance<TextFileWriter, TextFileWriter_Create, TextFileWriter_Release>(
      TextFileWriter_Invoke, nullptr, object, invoke, release, process);
}
