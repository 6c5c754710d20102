// HashFile: the digest of one file, computed in steps so that a large file
// never blocks the thread that drives it. Each HashFile_Process call reads
// and hashes at most 64 KiB into a buffer inside the handle (no allocation
// per step).
//
// The end of a run is announced in one of two ways:
//   native handles (HashFile_Create): the completion callback, called on the
//     driving thread before HashFile_Start or HashFile_Process returns;
//   script handles (HashFile_CreateInterop): the notifications
//     "HashFile"/"Start" (no payload) and "HashFile"/"Complete"
//     {"digest": lowercase hex, empty on failure; "successful": bool}, queued
//     with a delay of 0 and the handle's instance id as sender.
//
// Only regular files are hashed; they are opened without blocking, so a FIFO
// or a device fails the start instead of hanging the caller. Script handles
// open with one attempt (a page must not stall the main thread on retries).
//
// The digest text is made once, when a run succeeds, and kept until the next
// start, reset or algorithm change; every start begins a fresh digest.
//
// A handle is driven by one thread at a time and has no lock; only the
// reference count is atomic. Null handles and wrong class tags are fatal.
#pragma once

#include <cstdint>

struct HashInterface;
struct HashFile;

constexpr uint32_t kHashFileClassTag = 0xf8af52b7;
// The most one step reads.
constexpr int kHashFileBlockSize = 65536;

// Called once per finished run with the handle, the user pointer and whether
// the whole file was hashed.
using HashFileCompleteFunc = void (*)(HashFile* hash_file, void* user, bool success);

// A handle with no algorithm, no path and one reference.
HashFile* HashFile_Create();
// The same, tracked under an instance id and reporting by notifications.
HashFile* HashFile_CreateInterop();
// Drops one reference and clears *hash_file; the last one closes the file and
// frees the handle. The new count.
int HashFile_Release(HashFile** hash_file);
const char* HashFile_GetInstanceId(HashFile* hash_file);

// Selects the algorithm (null: none); the same one again restarts it. True.
bool HashFile_SetInterface(HashFile* hash_file, const HashInterface* hash_interface);
// By name, ignoring letter case ("sha256"); false for an unknown name.
bool HashFile_SetInterfaceInterop(HashFile* hash_file, const char* name);
bool HashFile_SetPath(HashFile* hash_file, const char* path);
const char* HashFile_GetPath(HashFile* hash_file);
// Fatal when a callback is set already and `function` is not null.
bool HashFile_SetCompleteCallback(HashFile* hash_file, void* user, HashFileCompleteFunc function);

// Opens the file and starts a run. True while a run is under way already
// ("Already running.", nothing changes), and for an empty path (completes
// with failure). False when the file cannot be opened or is no regular file
// (completes with failure, the last error kept) and when no algorithm is set
// ("No hash algorithm set.", completes with failure).
bool HashFile_Start(HashFile* hash_file);
// One step. False when no run is under way, else true. A read error or a
// file that ends early completes with failure; the last byte completes with
// success.
bool HashFile_Process(HashFile* hash_file);
// Closes an open file (without completing), restarts the digest, clears the
// path and the digest text. True.
bool HashFile_Reset(HashFile* hash_file);

// The lowercase hexadecimal digest of the last successful run; empty before
// one and after a failed one.
const char* HashFile_GetString(HashFile* hash_file);
int64_t HashFile_GetFileSize(HashFile* hash_file);
int64_t HashFile_GetBytesLeft(HashFile* hash_file);
int64_t HashFile_GetBytesRead(HashFile* hash_file);
// The platform error of the last failed open or read; 0 after each start.
int HashFile_GetLastError(HashFile* hash_file);
bool HashFile_IsRunning(HashFile* hash_file);
