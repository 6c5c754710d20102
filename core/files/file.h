// File: a handle on one open file of the local file system, with an embedded
// Stream so every reader and writer can use it through the stream table.
//
// Opening retries a fixed number of times one second apart (20 attempts by
// default), but a missing file fails at once, and so does a path that no
// retry can open (Platform_ErrorPermanent: a name too long, a file where a
// folder must be, a folder, too many links); opening for writing creates
// missing parent directories once. There is no buffering here: each read,
// peek, write, seek or tell is one system call (put a BufferedStream in
// front). Errors are platform codes (errno + 100000, see
// core/platform/platform-error.h), plus the bare EBADF for reads, peeks and writes on
// a closed File; every failure logs one DEBUG line with the path. Read and
// write errors can be injected for tests (test::UnitTest::file_errors_).
//
// A null handle or output pointer and a wrong class tag are fatal. A File
// has no lock: one thread uses it at a time.
#pragma once

#include <cstdint>

#include "core/streams/stream.h"

constexpr unsigned kFileClassTag = 0xd2d88d63;

// FileOpenMode bits of File_Open.
constexpr int kFileOpenRead = 0x01;
constexpr int kFileOpenWrite = 0x02;          // also creates missing parent directories
constexpr int kFileOpenText = 0x04;           // bytes are still moved unchanged
constexpr int kFileOpenTruncate = 0x08;       // cut the file after opening
constexpr int kFileOpenAppend = 0x10;         // move to the end; read-write then does not create
constexpr int kFileOpenShare = 0x20;          // on its own: read access
constexpr int kFileOpenShareWrite = 0x40;     // counts as write access
constexpr int kFileOpenQuietMissing = 0x80;   // a missing file is not logged
// Opens without blocking and accepts only a regular file (a FIFO or device
// fails with EINVAL instead of hanging the caller until a writer appears).
constexpr int kFileOpenRegularOnly = 0x100;

// Attempts of File_Open after File_Create.
constexpr int kFileOpenAttempts = 20;

struct File;

// A closed File with 20 open attempts and one reference.
File* File_Create();
// Releases one reference and clears *file; true when it was the last (the
// File is then closed and freed).
bool File_Delete(File** file);

// Opens the path ("~" resolved, normalised, no trailing separator):
//   write (0x02 or 0x40) alone             write only, created when missing
//   write and read/share, without append   read and write, created when missing
//   write and read/share, with append      read and write, must exist
//   read or share alone                    read only
// Then append moves to the end and truncate cuts the file. A mode with none
// of read, write and share is fatal, as is opening an open File.
bool File_Open(File* file, const char* path, int mode);
bool File_IsOpen(File* file);
// True for a closed File. The descriptor is given up even when the system
// reports a failure (the answer is then false with the error set).
bool File_Close(File* file);
// The attempts of later opens; 0 makes every open fail without a system call.
bool File_SetRetries(File* file, int count);

// One read of up to n bytes; false at the end of the file (error 0) or on
// failure.
bool File_Read(File* file, void* buffer, int n, int* count);
// A read that leaves the position where it was.
bool File_Peek(File* file, void* buffer, int n, int* count);
// One write of n bytes; a short write answers false with error 0. 0 bytes
// answer true.
bool File_Write(File* file, const void* data, int n, int* count);
// whence 0 from the start, 1 from the position, 2 from the end.
bool File_Seek(File* file, int64_t offset, int whence);
// Neither touches the last error on failure.
bool File_Tell(File* file, int64_t* position);
bool File_Length(File* file, int64_t* length);
// Writes the file's data to the disk (fsync).
bool File_Flush(File* file);
// Cuts the file at the position, or at an offset (which becomes the position).
bool File_Truncate(File* file);
bool File_TruncateAt(File* file, int64_t offset);

// The size seen right after the last successful open (writes do not change it).
int64_t File_GetFileSize(File* file);
// The path's modification time as an encoded time; false when the query
// fails (error set) or the time is 0.
bool File_GetModifiedTime(File* file, double* time);
int File_GetLastError(File* file);
Stream* File_GetStreamHandle(File* file);
// The resolved path of the last open; valid until the next open or the deletion.
const char* File_GetPathPtr(File* file);
// A DEBUG line through the File's log prefix.
bool File_Log(File* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
