// The HashFile handle: one file read and hashed a block per step.
#include "core/crypto/hashfile.h"

#include <cstdarg>
#include <iterator>
#include <span>
#include <new>
#include <string>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

// Hashes a file in steps, so the caller decides how the work is spread over time. Start opens the
// file and restarts the digest; each Process call then reads at most one block, and the call that
// uses up the size or fails to read closes the file and reports the outcome. The open file is
// itself the running state. The outcome goes to a notification for objects made by
// HashFile_CreateInterop and to the callback for the others.
struct HashFile {
  ClassStruct header;
  ClassPrintStruct print;
  std::string path;
  // Made once at success; kept because a finished digest context reads empty.
  std::string digest;
  int64_t file_size = 0;
  // Counts down from the size taken at Start while bytes_read counts up; during a run the two add
  // up to file_size.
  int64_t bytes_left = 0;
  int64_t bytes_read = 0;
  File* file = nullptr;
  Hash* hash = nullptr;
  void* complete_user = nullptr;
  HashFileCompleteFunc complete = nullptr;
  int last_error = 0;
  bool script_instance = false;
  uint8_t buffer[kHashFileBlockSize];
};

namespace {

HashFile* Self(HashFile* hash_file) {
  CHECK_CLASS(hash_file, kHashFileClassTag);
  return hash_file;
}

void Log(HashFile* self, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(HashFile* self, const char* format, ...) {
  // The print record is filled at the first message; its name doubles as the mark that this was
  // done.
  if (self->print.name == nullptr) {
    self->print.id = self->header.id;
    self->print.name = "HashFile";
    self->print.verbose = -1;
    self->print.print_user = self;
    self->print.print = ClassPrint_PrintDebug;
  }
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&self->print, 0, format, args);
  va_end(args);
}

// Into the text's own room (reserved at creation): a run allocates nothing.
void KeepDigest(HashFile* self) {
  // Cleared first, so a digest that cannot be read leaves empty text and not the previous one.
  self->digest.clear();
  uint8_t bytes[HASH_MAXSIZE];
  const size_t size = Hash_GetDigestSize(self->hash);
  if (size == 0 || size > sizeof bytes || !Hash_GetDigest(self->hash, bytes, sizeof bytes)) return;
  // Two digits per byte: SHA-512's 64 bytes give 128 characters, exactly the room reserved in
  // Create.
  ToHex(std::back_inserter(self->digest), std::span<const uint8_t>(bytes, size), true, SIZE_MAX);
}

void Complete(HashFile* self, bool success) {
  // Has to precede the report, since the callback may ask for the text through HashFile_GetString.
  if (success) KeepDigest(self);
  if (self->script_instance) {
    void* payload = Dictionary_Create();
    Dictionary_SetStringByKey(payload, "digest", success ? self->digest.c_str() : "");
    Dictionary_SetBooleanByKey(payload, "successful", success);
    NotificationCenter_FireAfterDelay("HashFile", "Complete", self->header.id, 0, payload);
    Dictionary_Release(&payload);
    return;
  }
  // Nothing in this file touches the object after the callback returns; keep it that way, as the
  // callback may have released it.
  if (self->complete != nullptr) self->complete(self, self->complete_user, success);
}

void Finish(HashFile* self, bool success) {
  // Closed before reporting, so inside the callback the object no longer counts as running and can
  // be started again.
  File_Close(self->file);
  Complete(self, success);
}

bool DeleteHashFile(void** location) {
  HashFile* self = Self(static_cast<HashFile*>(*location));
  if (File_IsOpen(self->file)) File_Close(self->file);
  File_Delete(&self->file);
  Hash_Delete(&self->hash);
  if (self->script_instance) Class_UntrackInstance(self);
  // The object was built by placement new, so its strings must be destroyed by hand before the
  // block is freed.
  self->~HashFile();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

HashFile* Create(bool script_instance) {
  auto* self = new (MEMORY_ALLOC(sizeof(HashFile), kMemoryZeroFill)) HashFile;
  self->header = ClassStruct(kHashFileClassTag, DeleteHashFile);
  self->file = File_Create();
  self->hash = Hash_Create();
  self->script_instance = script_instance;
  self->digest.reserve(2 * HASH_MAXSIZE);
  if (script_instance) {
    File_SetRetries(self->file, 1);
    Class_TrackInstance(self);
  }
  return self;
}

}  // namespace

HashFile* HashFile_Create() { return Create(false); }

HashFile* HashFile_CreateInterop() { return Create(true); }

int HashFile_Release(HashFile** hash_file) {
  CHECK_POINTER(hash_file);
  Self(*hash_file);
  return Class_Release(reinterpret_cast<void**>(hash_file));
}

const char* HashFile_GetInstanceId(HashFile* hash_file) { return Self(hash_file)->header.id; }

bool HashFile_SetInterface(HashFile* hash_file, const HashInterface* hash_interface) {
  HashFile* self = Self(hash_file);
  self->digest.clear();
  return Hash_SetInterface(self->hash, hash_interface);
}

bool HashFile_SetInterfaceInterop(HashFile* hash_file, const char* name) {
  Self(hash_file);
  CHECK_POINTER(name);
  const HashInterface* hash_interface = Hash_InterfaceFromName(name);
  // An unknown name leaves the earlier algorithm and digest text in place.
  if (hash_interface == nullptr) return false;
  return HashFile_SetInterface(hash_file, hash_interface);
}

bool HashFile_SetPath(HashFile* hash_file, const char* path) {
  CHECK_POINTER(path);
  // Takes effect at the next Start; a run in progress goes on reading the file it has open.
  Self(hash_file)->path = path;
  return true;
}

const char* HashFile_GetPath(HashFile* hash_file) { return Self(hash_file)->path.c_str(); }

bool HashFile_SetCompleteCallback(HashFile* hash_file, void* user, HashFileCompleteFunc function) {
  HashFile* self = Self(hash_file);
  // Replacing a callback takes two calls: null to clear the old one, then the new one.
  CHECK_ASSERT(function == nullptr || self->complete == nullptr, "Complete callback already set");
  self->complete_user = user;
  self->complete = function;
  return true;
}

bool HashFile_Start(HashFile* hash_file) {
  HashFile* self = Self(hash_file);
  self->last_error = 0;
  if (File_IsOpen(self->file)) {
    Log(self, "Already running.");
    return true;
  }
  // Old results go before the checks below, so a start that fails does not show the digest or
  // counts of an earlier run.
  self->digest.clear();
  self->file_size = self->bytes_left = self->bytes_read = 0;
  if (self->path.empty()) {
    Log(self, "Path is empty.");
    // The failure is reported from inside Start, so a callback runs before Start returns.
    Complete(self, false);
    return true;
  }
  const HashInterface* hash_interface = nullptr;
  Hash_GetInterface(self->hash, &hash_interface);
  if (hash_interface == nullptr) {
    Log(self, "No hash algorithm set.");
    Complete(self, false);
    return false;
  }
  if (!File_Open(self->file, self->path.c_str(), kFileOpenRead | kFileOpenShare | kFileOpenRegularOnly)) {
    // Of the failures in Start, this one alone sets an error code; an empty path or a missing
    // algorithm leaves it 0.
    self->last_error = File_GetLastError(self->file);
    Log(self, "Unable to open file (%s).", self->path.c_str());
    Complete(self, false);
    return false;
  }
  // A finished context would ignore the new bytes: every run starts afresh.
  Hash_Reset(self->hash);
  // The size is fixed here: bytes appended to the file during the run are not hashed.
  self->file_size = self->bytes_left = File_GetFileSize(self->file);
  if (self->script_instance) NotificationCenter_FireAfterDelay("HashFile", "Start", self->header.id, 0, nullptr);
  return true;
}

bool HashFile_Process(HashFile* hash_file) {
  HashFile* self = Self(hash_file);
  // True means a step was taken, the finishing one included; a caller that loops until false stops
  // one call after the end.
  if (!File_IsOpen(self->file)) return false;
  // An empty file skips the read and succeeds at the first step with the digest of no bytes.
  if (self->bytes_left > 0) {
    // Capped at what is left, so bytes_left cannot fall below 0. With full reads, two and a half
    // blocks take three calls, and the third also finishes.
    const int want = self->bytes_left < kHashFileBlockSize ? static_cast<int>(self->bytes_left) : kHashFileBlockSize;
    int got = 0;
    const bool read = File_Read(self->file, self->buffer, want, &got);
    // A short read is accepted: the bytes that arrived are hashed and the next step asks for the
    // rest.
    if (got > 0) {
      Hash_Process(self->hash, self->buffer, static_cast<size_t>(got));
      self->bytes_left -= got;
      self->bytes_read += got;
      if (self->bytes_left > 0) return true;
    } else {
      // A file that shrank during the run can end the read without an error code; last_error then
      // stays 0 although the run fails.
      if (!read && File_GetLastError(self->file) != 0) self->last_error = File_GetLastError(self->file);
      Log(self, "Read ended with %lld byte(s) left (%s).", static_cast<long long>(self->bytes_left),
          self->path.c_str());
      Finish(self, false);
      return true;
    }
  }
  Finish(self, true);
  return true;
}

// Abandons a run without reporting completion. The algorithm, the callback and the counts stay;
// the path must be set again before the next Start.
bool HashFile_Reset(HashFile* hash_file) {
  HashFile* self = Self(hash_file);
  if (File_IsOpen(self->file)) File_Close(self->file);
  Hash_Reset(self->hash);
  self->path.clear();
  self->digest.clear();
  return true;
}

// Points into the object's own text, which Start, Reset and a change of algorithm clear; copy it
// to keep it longer.
const char* HashFile_GetString(HashFile* hash_file) { return Self(hash_file)->digest.c_str(); }
int64_t HashFile_GetFileSize(HashFile* hash_file) { return Self(hash_file)->file_size; }
int64_t HashFile_GetBytesLeft(HashFile* hash_file) { return Self(hash_file)->bytes_left; }
int64_t HashFile_GetBytesRead(HashFile* hash_file) { return Self(hash_file)->bytes_read; }
int HashFile_GetLastError(HashFile* hash_file) { return Self(hash_file)->last_error; }
bool HashFile_IsRunning(HashFile* hash_file) { return File_IsOpen(Self(hash_file)->file); }
