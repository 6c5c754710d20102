// SkinFileExtract: copies one entry of the attached skin (skin/files/
// skin-file.h) to a file on disk or into a memory buffer that a page reads
// in pieces, in steps of at most 16 KiB on the main thread so a large entry
// never stalls the user interface. Pages use it as the script class
// "QVR.SkinFileExtract"; workflows as the task type "SkinFileExtract"
// (skin/script/skin-file-extract-task.h).
//
// A handle is reference counted and tracked (its pointer read as text is its
// instance id). Notifications, sender the instance id, delay 0:
//   "SkinFileExtract"/"Start"     when a copy begins (no dictionary)
//   "SkinFileExtract"/"Complete"  {"successful": bool} when it ends
//
// Modes: with an output file name the entry goes through a 16 KiB buffer to
// that file (created when missing, written from its start and cut to the
// bytes copied, so an older, longer file keeps no tail); without one it is
// kept whole in memory, which refuses entries of 2^31 bytes or more. A copy
// succeeds only when exactly the entry's size arrived (and, for a zip entry,
// its CRC-32 matches); an empty entry gives an empty buffer or file.
//
// Lifecycle: idle -> started (Start or Reset) -> copying (entry open) ->
// done ("Complete"). A new copy needs Reset. The memory buffer stays until
// the next Reset or the last release.
//
// Main thread. A null or foreign handle, a null name or output is fatal.
#pragma once

#include <cstdint>

#include "core/interop/interop.h"

struct SkinFileExtract;

constexpr uint32_t kSkinFileExtractClassTag = 0xfdb9e694;
// Bytes one step moves at most.
constexpr int kSkinFileExtractStep = 16384;

// A new extractor with one reference: no names, not started.
SkinFileExtract* SkinFileExtract_Create();
SkinFileExtract* SkinFileExtract_AddRef(SkinFileExtract* extract);
// Drops the reference in *extract and clears it; the remaining count. The
// last one cancels the object's queued steps and frees everything.
int SkinFileExtract_Release(SkinFileExtract** extract);

// Copy the name (cut to 1023 bytes); true. An empty output name selects
// memory mode.
bool SkinFileExtract_SetFilename(SkinFileExtract* extract, const char* name);
bool SkinFileExtract_SetOutputFilename(SkinFileExtract* extract, const char* name);
const char* SkinFileExtract_GetFilename(SkinFileExtract* extract);
const char* SkinFileExtract_GetOutputFilename(SkinFileExtract* extract);

// Asks for a copy; true.
bool SkinFileExtract_Start(SkinFileExtract* extract);
// Frees the buffer, clears the flags, both names and the counts, closes the
// entry and the output file, then asks for a copy; true.
bool SkinFileExtract_Reset(SkinFileExtract* extract);
// One step of the copy (nothing unless started); true. Queues the next step
// on the main queue while the copy goes on. Also the script object's
// process function.
bool SkinFileExtract_Process(SkinFileExtract* extract);

bool SkinFileExtract_IsDone(SkinFileExtract* extract);
bool SkinFileExtract_IsOk(SkinFileExtract* extract);
// The entry's size once it is open (in both modes); 0 before.
int64_t SkinFileExtract_GetBufferSize(SkinFileExtract* extract);
// Bytes copied so far by the current copy.
int64_t SkinFileExtract_GetCopied(SkinFileExtract* extract);
// A view of the memory buffer: false unless memory mode holds the bytes,
// 0 <= offset < buffer size and length > 0; *count is the smaller of length
// and the bytes from offset on. The view lives until the next Reset.
bool SkinFileExtract_GetBuffer(SkinFileExtract* extract, int64_t offset, int length, const uint8_t** bytes,
                               int* count);
const char* SkinFileExtract_GetInstanceId(SkinFileExtract* extract);

// The script binding of "QVR.SkinFileExtract": "start", "setFilename"
// ("filename"), "getFilename", "setOutputFilename" ("outputFilename"; a path
// SkinScriptObject_ResolvePagePath refuses answers false and changes
// nothing), "getOutputFilename", "getBuffer" ("offset", "length": the bytes
// as Base64, null when the view is refused), "getBufferSize".
bool SkinFileExtract_Invoke(void* object, void* arguments, void* result);
// A new extractor for the bridge with its invoke, release and process
// functions; its instance id is the object as text. True.
bool SkinFileExtract_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                          InteropProcessFunc* process);
