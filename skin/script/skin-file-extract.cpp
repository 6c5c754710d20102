/*
 * Copies one skin entry, a bounded step at a time, into memory or an output file, and compares the
 * checksum of the bytes moved with the entry's own. Starting merely raises a flag; the processing
 * function opens what is not open yet, moves one chunk and queues itself for the next. Success and
 * failure both leave through one finishing function, which settles the flags, closes the output
 * and sends the notification. An empty output name picks memory mode. After a good copy the entry
 * stays open, so a new copy needs a reset first, then the names.
 */
#include "skin/script/skin-file-extract.h"

#include <cmath>
#include <new>
#include <string>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/files/file.h"
#include "core/interop/apigen.h"
#include "core/runtime/core-class.h"
#include "core/text/base64.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "skin/files/skin-file.h"
#include "skin/script/script-object.h"
#include "workflow/script/script-call.h"

namespace {

constexpr const char* kType = "SkinFileExtract";
constexpr int kNameSize = 1024;
// Memory mode keeps the entry whole behind a 32-bit size.
constexpr int64_t kMemoryLimit = int64_t(1) << 31;

}  // namespace

struct SkinFileExtract {
  // Must stay the first member: the object's address is also read as the text of its instance id.
  ClassStruct header;
  ClassPrintStruct print{};
  SkinFile* skin_file = nullptr;
  File* output = nullptr;
  char name[kNameSize] = {};
  char output_name[kNameSize] = {};
  // Memory mode: the whole entry; file mode: one step's bytes.
  uint8_t* buffer = nullptr;
  int64_t size = 0;    // the entry's size
  int64_t copied = 0;  // bytes moved by this copy
  uint32_t crc = 0;    // of the bytes moved
  // Memory mode, fixed when the entry opens: names set during a copy do
  // not change where its bytes go.
  bool memory = false;
  // Raised by Start and Reset, dropped by Finish; while it is false a step does nothing.
  bool started = false;
  // Set by Finish and cleared by Reset alone: after a second Start it still shows the earlier
  // run's end.
  bool done = false;
  bool ok = false;
};

namespace {

SkinFileExtract* Check(SkinFileExtract* extract) {
  CHECK_CLASS(extract, kSkinFileExtractClassTag);
  return extract;
}


void FreeBuffer(SkinFileExtract* extract) {
  MEMORY_FREE(extract->buffer);
  extract->buffer = nullptr;
}

// Destroy function of the class header. The object was built by placement new in a MEMORY_ALLOC
// block, hence the explicit destructor call before the block is freed.
bool Delete(void** location) {
  CHECK_POINTER(location);
  SkinFileExtract* extract = Check(static_cast<SkinFileExtract*>(*location));
  // A queued Step holds the bare pointer, so it leaves the queue before the members it would use
  // are gone.
  EventQueue_RemoveInstance(nullptr, extract);
  SkinFile_Delete(&extract->skin_file);
  File_Delete(&extract->output);
  FreeBuffer(extract);
  Class_UntrackInstance(extract);
  extract->~SkinFileExtract();
  MEMORY_FREE(extract);
  *location = nullptr;
  return true;
}

// Ends a run in either case. The flags are settled and the output closed before "Complete" is
// fired. After a failure the output file is kept, cut to the bytes copied so far.
void Finish(SkinFileExtract* extract, bool ok) {
  extract->ok = ok;
  extract->done = true;
  // A failed copy starts over when it is started again.
  if (!ok) SkinFile_Close(extract->skin_file);
  extract->started = false;
  if (File_IsOpen(extract->output)) {
    // Written from its start: whatever lies beyond the copied bytes is an
    // older file's tail.
    if (!File_TruncateAt(extract->output, extract->copied)) extract->ok = false;
    File_Close(extract->output);
  }
  // Passes the field, not the argument: a failed truncation may have turned a good copy into a
  // failed one.
  SkinScriptObject_FireComplete(kType, extract, extract->ok);
}

// A step as the main queue and the bridge run it.
bool Step(void* user) { return SkinFileExtract_Process(static_cast<SkinFileExtract*>(user)); }

// Opens the entry and makes the buffer its mode needs; false finishes.
bool OpenEntry(SkinFileExtract* extract) {
  // Fired before the open is tried, so an entry that cannot be opened still gives "Start", then an
  // unsuccessful "Complete".
  SkinScriptObject_Fire(kType, "Start", extract, nullptr);
  if (!SkinFile_Open(extract->skin_file, extract->name)) {
    SkinScriptObject_Log(&extract->print, "Unable to extract skin file (%s)", extract->name);
    return false;
  }
  SkinScriptObject_Log(&extract->print, "Extracting skin file (%s)", extract->name);
  extract->size = SkinFile_GetFilesize(extract->skin_file);
  extract->copied = 0;
  extract->crc = 0;
  FreeBuffer(extract);
  extract->memory = extract->output_name[0] == '\0';
  if (extract->memory) {
    if (extract->size >= kMemoryLimit) {
      SkinScriptObject_Log(&extract->print, "Skin file too large to extract to memory (%s)", extract->name);
      return false;
    }
    // An empty entry leaves the buffer null; Process finishes it before the buffer would be used.
    if (extract->size > 0) extract->buffer = static_cast<uint8_t*>(MEMORY_ALLOC(size_t(extract->size), 0));
  } else {
    extract->buffer = static_cast<uint8_t*>(MEMORY_ALLOC(kSkinFileExtractStep, 0));
  }
  return true;
}

// An entry for which no checksum can be had counts as intact; only a known, differing value fails
// the copy.
bool EntryIntact(SkinFileExtract* extract) {
  uint32_t expected = 0;
  if (!SkinFile_GetCrc(extract->skin_file, &expected) || expected == extract->crc) return true;
  SkinScriptObject_Log(&extract->print, "Skin file failed its check (%s)", extract->name);
  return false;
}

}  // namespace

SkinFileExtract* SkinFileExtract_Create() {
  void* block = MEMORY_ALLOC(sizeof(SkinFileExtract), kMemoryZeroFill);
  SkinFileExtract* extract = new (block) SkinFileExtract();
  extract->header = ClassStruct(kSkinFileExtractClassTag, Delete);
  Class_TrackInstance(extract);
  SkinScriptObject_InitPrint(&extract->print, extract, kType);
  extract->skin_file = SkinFile_Create();
  extract->output = File_Create();
  // The copy runs on the main thread: a target that cannot be opened fails
  // at once instead of stalling the interface through a second of waiting
  // per further attempt.
  File_SetRetries(extract->output, 1);
  return extract;
}

SkinFileExtract* SkinFileExtract_AddRef(SkinFileExtract* extract) {
  return static_cast<SkinFileExtract*>(Class_AddRef(Check(extract)));
}

int SkinFileExtract_Release(SkinFileExtract** extract) {
  CHECK_POINTER(extract);
  Check(*extract);
  return Class_Release(reinterpret_cast<void**>(extract));
}

bool SkinFileExtract_SetFilename(SkinFileExtract* extract, const char* name) {
  Check(extract);
  CHECK_POINTER(name);
  // A longer name is cut to 1023 characters.
  String_CopyLength(extract->name, name, kNameSize);
  return true;
}

bool SkinFileExtract_SetOutputFilename(SkinFileExtract* extract, const char* name) {
  Check(extract);
  CHECK_POINTER(name);
  String_CopyLength(extract->output_name, name, kNameSize);
  return true;
}

const char* SkinFileExtract_GetFilename(SkinFileExtract* extract) { return Check(extract)->name; }
const char* SkinFileExtract_GetOutputFilename(SkinFileExtract* extract) { return Check(extract)->output_name; }

// Queues nothing: the first step has to come from whoever drives Process, the bridge or the
// workflow task. Later steps queue themselves.
bool SkinFileExtract_Start(SkinFileExtract* extract) {
  Check(extract)->started = true;
  return true;
}

// Ends with the object started but nameless, so both names must be set before the next step runs.
// Freeing the buffer ends views handed out by GetBuffer.
bool SkinFileExtract_Reset(SkinFileExtract* extract) {
  Check(extract);
  FreeBuffer(extract);
  extract->done = false;
  extract->ok = false;
  extract->size = 0;
  extract->copied = 0;
  extract->crc = 0;
  extract->memory = false;
  extract->started = true;
  SkinFile_Close(extract->skin_file);
  extract->name[0] = '\0';
  extract->output_name[0] = '\0';
  File_Close(extract->output);
  return true;
}

// Returns true on failure as well; the outcome is in the ok flag and the "Complete" notification.
// The event queue and an outside driver may both call it during one copy: an extra call just moves
// the next chunk.
bool SkinFileExtract_Process(SkinFileExtract* extract) {
  Check(extract);
  if (!extract->started) return true;
  if (!SkinFile_IsOpen(extract->skin_file) && !OpenEntry(extract)) {
    Finish(extract, false);
    return true;
  }
  // Opened on the first step after the entry, so a missing entry leaves no empty target behind.
  if (!extract->memory && !File_IsOpen(extract->output) &&
      !SkinScriptObject_OpenForWriting(extract->output, extract->output_name, kFileOpenRead)) {
    Finish(extract, false);
    return true;
  }
  const int64_t left = extract->size - extract->copied;
  // Reached without a read for an empty entry: in file mode the target has been opened by then and
  // ends up with 0 bytes.
  if (left <= 0) {
    Finish(extract, EntryIntact(extract));
    return true;
  }
  // Memory mode appends behind the bytes already copied; file mode fills the same step buffer
  // again from its start.
  uint8_t* target = extract->memory ? extract->buffer + extract->copied : extract->buffer;
  int count = 0;
  const bool more = SkinFile_Read(extract->skin_file, target,
                                  int(left < kSkinFileExtractStep ? left : kSkinFileExtractStep), &count);
  // The bytes are counted before the read's result is looked at, so a last chunk that arrives
  // together with "no more" is kept.
  if (count > 0) {
    if (!extract->memory) {
      int written = 0;
      if (!File_Write(extract->output, target, count, &written)) {
        // The chunk is not counted yet, so Finish cuts the file back to the last chunk written in
        // full.
        Finish(extract, false);
        return true;
      }
    }
    extract->crc = CRC_Update(extract->crc, target, size_t(count));
    extract->copied += count;
  }
  // Checked in the step that moves the last byte, so an entry that fits in one full read is done
  // after a single call.
  if (extract->copied == extract->size) {
    Finish(extract, EntryIntact(extract));
  } else if (!more) {
    SkinScriptObject_Log(&extract->print, "Skin file ended early (%s)", extract->name);
    Finish(extract, false);
  } else {
    // One chunk per queue turn leaves the main thread room for other work in between.
    EventQueue_AddProcess(nullptr, extract, Step);
  }
  return true;
}

bool SkinFileExtract_IsDone(SkinFileExtract* extract) { return Check(extract)->done; }
bool SkinFileExtract_IsOk(SkinFileExtract* extract) { return Check(extract)->ok; }
// The entry's full size, known once it is open and also set in file mode; during a copy GetBuffer
// may reach fewer bytes.
int64_t SkinFileExtract_GetBufferSize(SkinFileExtract* extract) { return Check(extract)->size; }
int64_t SkinFileExtract_GetCopied(SkinFileExtract* extract) { return Check(extract)->copied; }

// Gives a view, not a copy; it ends when the buffer is freed by Reset, by a new opening or with
// the object. With 1000 bytes copied, offset 900 and length 200 give a count of 100, and offset
// 1000 is refused.
bool SkinFileExtract_GetBuffer(SkinFileExtract* extract, int64_t offset, int length, const uint8_t** bytes,
                               int* count) {
  Check(extract);
  CHECK_POINTER(bytes);
  CHECK_POINTER(count);
  *bytes = nullptr;
  *count = 0;
  // Only memory mode holds the entry, and only the bytes copied so far.
  if (!extract->memory || extract->buffer == nullptr || offset < 0 || offset >= extract->copied || length <= 0)
    return false;
  *bytes = extract->buffer + offset;
  *count = int(length < extract->copied - offset ? length : extract->copied - offset);
  return true;
}

const char* SkinFileExtract_GetInstanceId(SkinFileExtract* extract) { return Check(extract)->header.id; }

// A false return means the call itself failed (unknown method or unusable argument); a refused
// value is a successful call answered with false or null.
bool SkinFileExtract_Invoke(void* object, void* arguments, void* result) {
  SkinFileExtract* extract = Check(static_cast<SkinFileExtract*>(object));
  ScriptCall call(arguments, result, kType);
  const char* text = nullptr;
  switch (call.Hash()) {
    case ApiGen_MethodHash("start"): return call.Answer(SkinFileExtract_Start(extract));
    case ApiGen_MethodHash("setFilename"):
      return call.Text("filename", &text) && call.Answer(SkinFileExtract_SetFilename(extract, text));
    case ApiGen_MethodHash("getFilename"): return call.AnswerText(SkinFileExtract_GetFilename(extract));
    case ApiGen_MethodHash("setOutputFilename"): {
      if (!call.Text("outputFilename", &text)) return false;
      std::string path;
      // Empty text skips the path check, which would refuse it, because it is how a page selects
      // memory mode.
      if (text[0] != '\0' && !SkinScriptObject_ResolvePagePath(text, &path)) return call.Answer(false);
      return call.Answer(SkinFileExtract_SetOutputFilename(extract, path.c_str()));
    }
    case ApiGen_MethodHash("getOutputFilename"): return call.AnswerText(SkinFileExtract_GetOutputFilename(extract));
    case ApiGen_MethodHash("getBuffer"): {
      // Arrives as a double and is checked before the cast, which is undefined for values int64_t
      // cannot hold: 1.5, NaN and infinity are answered with null.
      double offset = 0;
      int length = 0;
      if (!call.Number("offset", &offset) || !call.Int("length", &length)) return false;
      const uint8_t* bytes = nullptr;
      int count = 0;
      // A fraction or a value beyond 64 bits names no byte.
      if (offset != std::floor(offset) || !(std::fabs(offset) < 9.2e18) ||
          !SkinFileExtract_GetBuffer(extract, int64_t(offset), length, &bytes, &count))
        return call.AnswerTextOrNull(nullptr);
      return call.AnswerText(core::Base64::Encode({bytes, size_t(count)}, SIZE_MAX));
    }
    case ApiGen_MethodHash("getBufferSize"): return call.AnswerInt(SkinFileExtract_GetBufferSize(extract));
    default: return false;
  }
}

// Step is handed over as the process function because "start" sets a flag and nothing more; the
// bridge's passes bring the first step.
bool SkinFileExtract_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                          InteropProcessFunc* process) {
  return SkinScriptObject_CreateInstance<SkinFileExtract, SkinFileExtract_Create, SkinFileExtract_Release>(
      SkinFileExtract_Invoke, Step, object, invoke, release, process);
}
