// Text files for pages: "QVR.TextFileReader" reads a file chunk by chunk
// and hands each chunk to the page, "QVR.TextFileWriter" writes one.
//
// TextFileReader notifications, sender the instance id, delay 0:
//   "TextFileReader"/"Start"     the file opened (no dictionary)
//   "TextFileReader"/"Read"      {"text": one chunk}
//   "TextFileReader"/"Complete"  {"successful": bool}
// One chunk per step of the main queue; a chunk holds at most bufferSize - 1
// bytes (2 to 16 MiB, 4096 at first), passed on undecoded and cut at its
// first zero byte. A chunk never ends inside a UTF-8 sequence: an incomplete
// tail (up to 3 bytes) moves to the next chunk, unless it is all the chunk
// holds (a buffer too small for the sequence). A new start after the end
// reads the file again from its beginning. Failures complete unsuccessfully.
//
// TextFileWriter: open (created when missing, parents too; existing content
// is not cut at open), write at the position, close cuts the file there, so
// the file holds exactly what was written between open and close.
//
// Page paths go through SkinScriptObject_ResolvePagePath: a refused path
// makes "setFileName" and "open" answer false.
//
// Main thread. A null or foreign handle, or a null text, is fatal.
#pragma once

#include <cstdint>

#include "core/interop/interop.h"

struct TextFileReader;
struct TextFileWriter;

constexpr uint32_t kTextFileReaderClassTag = 0xd5bb582b;
constexpr uint32_t kTextFileWriterClassTag = 0x75c2fcf6;
constexpr int kTextFileReaderMinBuffer = 2;
constexpr int kTextFileReaderMaxBuffer = 16 * 1024 * 1024;

TextFileReader* TextFileReader_Create();
int TextFileReader_Release(TextFileReader** reader);
const char* TextFileReader_GetInstanceId(TextFileReader* reader);
const char* TextFileReader_GetFileName(TextFileReader* reader);
// Copies the name, cut to 1023 bytes; true.
bool TextFileReader_SetFileName(TextFileReader* reader, const char* name);
int TextFileReader_GetBufferSize(TextFileReader* reader);
// False, and no change, outside 2 .. 16 MiB.
bool TextFileReader_SetBufferSize(TextFileReader* reader, int size);
int64_t TextFileReader_GetFileSize(TextFileReader* reader);
// The file's size less the bytes read since the last start (never below 0).
int64_t TextFileReader_GetBytesLeft(TextFileReader* reader);
// Bytes read since the object was created.
int64_t TextFileReader_GetBytesRead(TextFileReader* reader);
// True in every case; an open file logs "Trying to start an already open
// file (%s)." and changes nothing.
bool TextFileReader_Start(TextFileReader* reader);

TextFileWriter* TextFileWriter_Create();
int TextFileWriter_Release(TextFileWriter** writer);
const char* TextFileWriter_GetInstanceId(TextFileWriter* writer);
// False when the file is already open or cannot be opened.
bool TextFileWriter_Open(TextFileWriter* writer, const char* path);
// Writes the text's bytes; *characters is the number of UTF-8 characters in
// the bytes written (0 while closed). The write's result.
bool TextFileWriter_Write(TextFileWriter* writer, const char* text, int* characters);
// Cuts the file at the position and closes it; false while closed.
bool TextFileWriter_Close(TextFileWriter* writer);

// Script bindings. Reader: "getFileName", "setFileName" ("fileName"),
// "getBufferSize", "setBufferSize" ("bufferSize"), "getFileSize",
// "getBytesLeft", "start". Writer: "open" ("path"), "write" ("value"),
// "close".
bool TextFileReader_Invoke(void* object, void* arguments, void* result);
bool TextFileWriter_Invoke(void* object, void* arguments, void* result);
// New objects for the bridge with their invoke and release functions (no
// process function); the instance id is the object as text. True.
bool TextFileReader_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                         InteropProcessFunc* process);
bool TextFileWriter_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                         InteropProcessFunc* process);
