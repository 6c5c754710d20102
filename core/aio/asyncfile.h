// Asynchronous files: reads and writes at absolute file offsets that never
// block the caller. Each queued operation runs on a worker of the
// process-wide concurrent queue "com.korvane.asyncfile" (one worker per
// processor the process may run on, at least two) and completes by
// calling its callback there. Every byte moved is counted on the file's own
// meters (AsyncFile_GetMeterRW), which owners hang under their own.
//
// Lifetime: AsyncFile_Init before the first open, AsyncFile_Remove at the
// end. A file is a reference-counted handle; every queued operation holds a
// reference until its callback has returned, so a callback may release the
// last reference. The last release closes the file.
//
// Errors: completions report raw POSIX error numbers (0 for success);
// synchronous calls leave the platform code (errno + 100000) of their failure
// in the last error, which completions also set to their raw error. Every
// call but the queries, Close, Read and Write clears the last error first.
//
// Threading: any thread may queue operations and call the queries. Calls
// that depend on the file's position, time or name (Seek, SetAttributes,
// Rename, Get/SetModifiedTime, TruncateAt below the expected size) are fatal
// while operations are pending, except from inside the callback of the only
// pending operation of its direction. Operations of one file may complete in
// any order and several callbacks may run at once.
//
// Fatal: null handles, buffers, paths and outputs ("Pointer is NULL"), wrong
// class tags, queueing on a closed file, opening an open file, a mode with
// neither read nor write.
#pragma once

#include <cstdint>

#include "core/aio/meter.h"

constexpr unsigned kAsyncFileClassTag = 0x36bbe9ba;
// The label of the completion queue.
constexpr const char* kAsyncFileQueueLabel = "com.korvane.asyncfile";

// Open-mode bits: those of File_Open (core/files/file.h), of which only read,
// write, truncate, append and quiet-when-missing change anything here (the
// share bits grant no access), plus:
constexpr int kAsyncFileOpenUncached = 0x100;  // keep the file's pages out of the page cache
// Refuse a symbolic link as the last name (ELOOP, without further attempts),
// so a planted link cannot send the writes elsewhere.
constexpr int kAsyncFileOpenNoFollow = 0x200;
// Open attempts of a new file; failed opens of an existing file wait 100 ms
// before the next.
constexpr int kAsyncFileOpenAttempts = 20;
// The error a write completes with once the injected-error hook has
// produced it for this file.
constexpr int kAsyncFileInjectedError = static_cast<int>(0x80000000u);

struct AsyncFile;

// The completion of one operation: the bytes done (fewer than asked for a
// read at the end of the file) and the error (0 on success). Runs on a queue
// worker, or on the queueing thread when the file was closing. The result is
// not used.
using AsyncFileCallback = bool (*)(AsyncFile* file, void* user, int64_t offset, void* buffer, int bytes_done,
                                   int error);

// Creates the completion queue. Fatal when it exists.
void AsyncFile_Init();
// Waits up to 10 seconds until no file is open, then ends the queue. When
// files are still open it logs an ERROR naming them and leaves the queue up
// (their operations can still complete).
void AsyncFile_Remove();

// A closed file with one reference and 20 open attempts.
AsyncFile* AsyncFile_Create();
AsyncFile* AsyncFile_AddRef(AsyncFile* file);
// Drops the reference in *file and clears it.
void AsyncFile_Release(AsyncFile** file);

// Opens the path ("~" resolved, no trailing separator): read and write open
// both ways (created when missing unless append is set), read alone for
// reading, write alone for writing (created, truncated). Append starts at the
// end of the file (writes still go to their own offsets); truncate cuts it.
// Writing into a missing directory creates it first. A missing file fails at
// once; other failures retry. False with the last error set; a missing file
// is logged unless 0x80 is set. Fatal for an open file or an unknown mode.
bool AsyncFile_Open(AsyncFile* file, const char* path, int mode);
// Opens `name` below the directory descriptor `root` (the caller keeps it
// open), confined as core/platform/platform-file-below.h describes: no link
// on the way is followed and a leaf that is a link fails with ELOOP;
// writing makes missing directories and first removes a link among them.
// `root_path` (ending in "/") only names the file in its path and logs. For
// such a file the size, times and attributes act on the descriptor (times
// keep their fraction; SetAttributes sets read-only and executable exactly,
// adding or removing them) and it moves with AsyncFile_RenameBelow.
bool AsyncFile_OpenBelow(AsyncFile* file, int root, const char* root_path, const char* name, int mode);
// Moves a file opened below a root to another name below it (missing
// directories made); fatal for a file opened by path.
bool AsyncFile_RenameBelow(AsyncFile* file, const char* new_name);
// Waits for every queued operation to complete (except those whose callback
// is the caller), then closes. Operations queued meanwhile complete at once
// with EBADF. True.
bool AsyncFile_Close(AsyncFile* file);
bool AsyncFile_IsOpen(AsyncFile* file);

// Queue one read of up to `size` bytes at `offset` into `buffer`, which must
// stay valid until the callback. True.
bool AsyncFile_Read(AsyncFile* file, int64_t offset, void* buffer, int size, void* user, AsyncFileCallback callback);
// Queue one write of `size` bytes at `offset`. The bytes are copied at once;
// the callback receives the caller's pointer back. True.
bool AsyncFile_Write(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                     AsyncFileCallback callback);
// As AsyncFile_Write, without the copy: the bytes are written from
// `buffer`, which the caller leaves unchanged and valid until the callback.
bool AsyncFile_WriteHeld(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                         AsyncFileCallback callback);
// As AsyncFile_WriteHeld, but the write runs on the calling thread and has
// completed (its callback returned there) when this returns: for a caller
// that would only wait for it, one hand-over to a queue worker and back
// fewer. Never from a completion callback of a queued operation.
bool AsyncFile_WriteHere(AsyncFile* file, int64_t offset, const void* buffer, int size, void* user,
                         AsyncFileCallback callback);

// Starts the write-back of the range's written bytes without waiting for it
// (Platform_StartWriteBack), on the calling thread: for a writer whose data
// will be synced later, so that the sync does not find all of it still in
// memory. Nothing is durable through this. True; false when the file is
// not open.
bool AsyncFile_StartWriteBack(AsyncFile* file, int64_t offset, int64_t length);

// The descriptor's own position (unused by Read and Write). whence 0 start,
// 1 position, 2 end.
bool AsyncFile_Seek(AsyncFile* file, int64_t offset, int whence);
// The position or -1.
int64_t AsyncFile_Tell(AsyncFile* file);
bool AsyncFile_TruncateAt(AsyncFile* file, int64_t length);
// While writes are pending (outside their callbacks): the larger of the
// furthest queued write end and the size last measured, without touching the
// disk. Otherwise the size on disk, which is then the measured size; -1 when
// it cannot be read (0 when the system gave no reason).
int64_t AsyncFile_GetFilesizeBytes(AsyncFile* file);
// Seconds since 1970 (UTC), -1 on failure.
double AsyncFile_GetModifiedTime(AsyncFile* file);
// A negative time fails with EINVAL.
bool AsyncFile_SetModifiedTime(AsyncFile* file, double seconds);
bool AsyncFile_GetAttributes(AsyncFile* file, int* attributes);
bool AsyncFile_SetAttributes(AsyncFile* file, int attributes);
// Moves the file (replacing and flushing); the path becomes the new one.
bool AsyncFile_Rename(AsyncFile* file, const char* new_path);

// Queries.
int AsyncFile_GetLastError(AsyncFile* file);
int AsyncFile_GetOpenFlags(AsyncFile* file);
bool AsyncFile_SetRetries(AsyncFile* file, int tries);
// The resolved path of the last open; valid until the next open or rename.
const char* AsyncFile_GetPath(AsyncFile* file);
bool AsyncFile_HasPendingWrites(AsyncFile* file);
// Reads or writes queued or still inside their callbacks (an operation
// counts until its callback has returned).
bool AsyncFile_HasPendingOperations(AsyncFile* file);
// Blocks until every queued read and write of the file has completed and
// its callback returned (operations run on the calling thread are done when
// their call returns). Never from a callback of the file's own operations.
void AsyncFile_WaitPending(AsyncFile* file);
int AsyncFile_GetPendingWrites(AsyncFile* file);
core::MeterRW* AsyncFile_GetMeterRW(AsyncFile* file);
