// The storage object: its back end, configuration words, counters, dump and
// settings. The request chains are in storage-chains.cpp.
#include "base/storage/storage.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "base/storage/storage-chains-internal.h"
#include "base/storage/storagefilepiece.h"
#include "base/storage/storagehttp.h"
#include "base/storage/storagehttppiece.h"
#include "core/core.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "quorvex/threadpool.h"

namespace {

// Keeps one back end at a time, as a table of functions plus an opaque handle, and forwards work
// to it through that table. Storage_Configure reads the type and flags, picks the table and lets
// Storage_SetInterface swap the back end before the new one's own Configure runs. Flags, counters
// and the shutdown mark are atomics, while the password and the unfit record have locks of their
// own. Shutdown happens once, and destruction waits for queued steps before and after the back end
// goes.
base::Storage* Self(base::Storage* storage) {
  CHECK_CLASS(storage, kStorageClassTag);
  return storage;
}

bool Is(const char* text, const char* word) { return String_CompareWithoutCase(text, word); }

// The table of a type word.
const StorageInterface* TableOfType(const char* type) {
  // Going through the interface name keeps the type words in one place. Storage_TypeInterfaceName
  // turns an unknown word into "StorageHTTPPiece", which matches none of the three tables below,
  // so the final return serves both "httpPiece" and unknown words.
  const char* name = Storage_TypeInterfaceName(type);
  for (const StorageInterface* table : {&kStorageFileInterface, &kStorageFilePieceInterface, &kStorageHTTPInterface}) {
    if (std::strcmp(name, table->name) == 0) return table;
  }
  return &kStorageHTTPPieceInterface;
}

bool DefaultLog(void*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 bytes and a terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return LOG_ERROR("Storage: %s", text);
}

}  // namespace

namespace base {

Storage::Storage() {
  header = ClassStruct(kStorageClassTag, nullptr);
  Class_TrackInstance(this);
  // Until the first ResetIOTime, Storage_GetIOTime answers with the creation time.
  io_time_ = Time_GetCurrent();
  pool_ = threadpool_create(1, 4);
  CHECK_POINTER(pool_);
  log_ = DefaultLog;
}

Storage::~Storage() {
  // No step runs once the pool is idle; the back end then waits for its own
  // transfers, whose completions may queue a last step.
  threadpool_wait(pool_);
  // Detaching runs the back end's Delete while the pool still exists, because completions that
  // arrive during it may queue a step there.
  Storage_SetInterface(this, nullptr);
  threadpool_wait(pool_);
  threadpool_delete(&pool_);
  // The chains go only after the pool is deleted, so no worker can still be running a step on one.
  StorageChains::FreeAll(this);
  // A plain memset just before the string is destroyed could be optimised away; explicit_bzero is
  // not.
  explicit_bzero(password_.data(), password_.size());
  Class_UntrackInstance(this);
}

// Also reached from a pool worker through StorageDirectory_WriteNow, hence the atomic store.
void Storage::ResetIOTime() { io_time_.store(Time_GetCurrent()); }

}  // namespace base

// Case is ignored and an unknown word is not an error: it gets the HTTP piece name.
const char* Storage_TypeInterfaceName(const char* type) {
  CHECK_POINTER(type);
  if (Is(type, "file")) return "StorageFile";
  if (Is(type, "filePiece")) return "StorageFilePiece";
  if (Is(type, "http")) return "StorageHTTP";
  return "StorageHTTPPiece";
}

// A missing "flags" key gives 0 and succeeds. A number is taken as the bits themselves, a string
// as comma-separated words, and another kind fails with that kind in *item_type. For example "pad,
// GZip" gives 1 | 2 = 3, but with type "file" or "http" the result is replaced, not extended, and
// ends as 1. A null `type` skips that replacement.
bool Storage_ReadFlags(void* storage_config, const char* type, uint32_t* flags, int* item_type) {
  CHECK_POINTER(flags);
  *flags = 0;
  void* item = nullptr;
  if (Dictionary_ItemFindByKey(storage_config, "flags", nullptr, &item)) {
    const int kind = Dictionary_ItemGetType(storage_config, item);
    if (kind == kDictionaryTypeInt64 || kind == kDictionaryTypeFloat64) {
      int value = 0;
      Dictionary_ItemGetInt32(storage_config, item, &value);
      *flags = uint32_t(value);
    } else if (kind == kDictionaryTypeString) {
      // The words are views into this string, so it has to be a named local that outlives the
      // loop.
      const std::string text = Dictionary_ItemGetString(storage_config, item).value_or("");
      for (std::string_view word : StringSplit(text, ',')) {
        // Copied because Is needs a terminated string, which a view into the middle of the list is
        // not. Words that match none of the four names are ignored.
        const std::string trimmed(StringTrim(word));
        if (Is(trimmed.c_str(), "pad")) *flags |= kStorageRequestFlagPad;
        if (Is(trimmed.c_str(), "gzip")) *flags |= kStorageRequestFlagGZip;
        if (Is(trimmed.c_str(), "vcdiff")) *flags |= kStorageRequestFlagVCDiff;
        if (Is(trimmed.c_str(), "aes256")) *flags |= kStorageRequestFlagAES256;
      }
    } else {
      if (item_type != nullptr) *item_type = kind;
      return false;
    }
  }
  // Real files are always stored and fetched in the padded layout.
  if (type != nullptr && (Is(type, "file") || Is(type, "http"))) *flags = kStorageRequestFlagPad;
  return true;
}

// Type and flags are both checked before anything changes, so a false from either check leaves the
// old flags and back end in place. A false from the back end's own Configure comes later, when the
// new flags and back end are already set.
bool Storage_Configure(base::Storage* storage, void* config, void* storage_config, int* out_flags) {
  auto* self = Self(storage);
  const char* type = nullptr;
  void* item = nullptr;
  if (!Dictionary_ItemFindByKey(storage_config, "type", nullptr, &item) ||
      Dictionary_ItemGetType(storage_config, item) != kDictionaryTypeString ||
      !Dictionary_ItemGetStringPtr(storage_config, item, &type)) {
    Storage_Log(self, "Configuration dictionary missing %s", "type");
    return false;
  }
  uint32_t flags = 0;
  int item_type = 0;
  if (!Storage_ReadFlags(storage_config, type, &flags, &item_type)) {
    Storage_Log(self, "Configuration dictionary invalid flag type (%d)", item_type);
    return false;
  }
  // Encoding (gzip, aes256) is not provided: such a destination could only
  // ever answer 501 on Put.
  const StorageInterface* table = TableOfType(type);
  // Stored before the back end is created and configured, so that it finds the new flags if it
  // asks the storage for them.
  self->flags_.store(flags);
  // With the same type as before this does nothing, and Configure then runs again on the existing
  // handle.
  Storage_SetInterface(self, table);
  return table->Configure(self->backend_, self, config, storage_config, out_flags);
}

// Replaces the back end: the old handle is deleted first, then the new one is created and given
// the current log callback. A null table only detaches. The same table again keeps the handle and
// its state.
bool Storage_SetInterface(base::Storage* storage, const StorageInterface* table) {
  auto* self = Self(storage);
  if (table == self->table_) return true;
  if (self->table_ != nullptr) self->table_->Delete(&self->backend_);
  self->table_ = table;
  self->backend_ = nullptr;
  if (table == nullptr) return true;
  // SetActive, Sync and FileIsComplete are optional and so not listed here; their callers test
  // them for null. An entry called without such a test belongs in this list.
  CHECK_ASSERT(table->name != nullptr && table->Create != nullptr && table->Delete != nullptr &&
                   table->SetLogCallback != nullptr && table->Configure != nullptr && table->Shutdown != nullptr &&
                   table->Dump != nullptr && table->Get != nullptr && table->Put != nullptr &&
                   table->Erase != nullptr && table->FileErase != nullptr && table->FileComplete != nullptr,
               "Storage interface incomplete");
  self->backend_ = table->Create();
  // Handed over before Configure, so that problems found there already reach the right log.
  table->SetLogCallback(self->backend_, self->log_user_, self->log_);
  return true;
}

bool Storage_HasInterface(base::Storage* storage) { return Self(storage)->table_ != nullptr; }
const StorageInterface* Storage_GetInterface(base::Storage* storage) { return Self(storage)->table_; }

bool Storage_HasAbilities(base::Storage* storage, uint32_t abilities) {
  const StorageInterface* table = Self(storage)->table_;
  // All the requested bits must be present: a table with abilities 6 satisfies a request for 2,
  // but not one for 3, since 6 & 3 is 2.
  return table != nullptr && (table->abilities & abilities) == abilities;
}
// Null without a back end. The handle belongs to the storage and is gone once Storage_SetInterface
// replaces the table.
void* Storage_GetInterfaceHandle(base::Storage* storage) { return Self(storage)->backend_; }

bool Storage_SetFlags(base::Storage* storage, uint32_t flags) {
  // Bits outside the mask are dropped: 0x13 is stored as 3.
  Self(storage)->flags_.store(flags & kStorageRequestFlagMask);
  return true;
}

uint32_t Storage_GetFlags(base::Storage* storage) { return Self(storage)->flags_.load(); }
core::MeterRW* Storage_GetMeterRW(base::Storage* storage) { return &Self(storage)->meters_; }
int32_t Storage_GetErrorCount(base::Storage* storage) { return Self(storage)->errors_.load(); }

bool Storage_DecrementErrorCount(base::Storage* storage) {
  Self(storage)->errors_.fetch_sub(1);
  return true;
}

int32_t Storage_GetPendingRequests(base::Storage* storage) { return Self(storage)->pending_.load(); }

double Storage_GetIOTime(base::Storage* storage) { return Self(storage)->io_time_.load(); }

// The pointer is into the storage's own string, so it holds only until the next
// Storage_SetIdentifier or the end of the storage.
const char* Storage_GetIdentifier(base::Storage* storage) { return Self(storage)->identifier_.c_str(); }

bool Storage_SetIdentifier(base::Storage* storage, const char* identifier) {
  CHECK_POINTER(identifier);
  Self(storage)->identifier_ = identifier;
  return true;
}

bool Storage_SetLogCallback(base::Storage* storage, void* user, StorageLogCallback log) {
  auto* self = Self(storage);
  self->log_user_ = user;
  // A null callback restores the default, so log_ is never null and Storage_Log can call it
  // without a test.
  self->log_ = log != nullptr ? log : DefaultLog;
  // A back end that already exists is told here; later ones get the callback in
  // Storage_SetInterface.
  if (self->table_ != nullptr) self->table_->SetLogCallback(self->backend_, self->log_user_, self->log_);
  return true;
}

bool Storage_Log(base::Storage* storage, const char* format, ...) {
  auto* self = Self(storage);
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in a path or message is not read as a
  // format again.
  return self->log_(self->log_user_, "%s", text);
}

bool Storage_SetDeltaSourceCallback(base::Storage* storage, void* user, StorageDeltaSourceCallback callback) {
  return CallbackBase_SetReal(&Self(storage)->delta_source_, false, user, reinterpret_cast<void*>(callback));
}

bool Storage_SetEventQueue(base::Storage* storage, EventQueue* queue) {
  Self(storage)->queue_ = queue;
  return true;
}

bool Storage_SetActive(base::Storage* storage, bool active) {
  auto* self = Self(storage);
  // Doing nothing counts as success: after shutdown, without a back end, or with one that has no
  // SetActive.
  if (self->shutdown_.load() || self->table_ == nullptr || self->table_->SetActive == nullptr) return true;
  return self->table_->SetActive(self->backend_, self, active);
}

int Storage_Sync(base::Storage* storage, int* sub_code) {
  auto* self = Self(storage);
  *sub_code = 0;
  // A back end without a Sync entry answers 0, the same as a sync that succeeded.
  if (self->table_ == nullptr || self->table_->Sync == nullptr) return 0;
  return self->table_->Sync(self->backend_, self, sub_code);
}

bool Storage_FileIsComplete(base::Storage* storage, const base::FileListMember* file) {
  auto* self = Self(storage);
  CHECK_POINTER(file);
  // False also when there is no back end or it cannot tell, so false does not prove that the file
  // is incomplete.
  return self->table_ != nullptr && self->table_->FileIsComplete != nullptr &&
         self->table_->FileIsComplete(self->backend_, file);
}

bool Storage_Shutdown(base::Storage* storage) {
  auto* self = Self(storage);
  // The exchange lets only the first caller through, even when several threads call at once. The
  // mark is set before the back end is told, so a Storage_SetActive that starts afterwards no
  // longer reaches it.
  if (self->shutdown_.exchange(true)) return true;
  if (self->table_ != nullptr) self->table_->Shutdown(self->backend_, self);
  self->ChallengeShutdown();
  return true;
}

bool Storage_IsShutdown(base::Storage* storage) { return Self(storage)->shutdown_.load(); }

// Returns the storage to having no back end, password or unfit record. Flags, identifier,
// counters, callbacks and the shutdown mark stay as they are.
bool Storage_Reset(base::Storage* storage) {
  auto* self = Self(storage);
  Storage_SetInterface(self, nullptr);
  Storage_SetPassword(self, "");
  // Taken after the back end is deleted, so a reason recorded while it was closing is cleared too.
  std::lock_guard lock(self->unfit_lock_);
  self->unfit_ = 0;
  self->unfit_text_.clear();
  return true;
}

// Records why the storage cannot hold the content. The first reason wins: later ones are neither
// stored nor logged until Storage_Reset clears the record, with 0 meaning none.
void Storage_SetUnfit(base::Storage* storage, int sub_code, const std::string& text) {
  auto* self = Self(storage);
  CHECK_ASSERT(Storage_UnfitName(sub_code) != nullptr, "Not an unfit sub-code (%d)", sub_code);
  {
    std::lock_guard lock(self->unfit_lock_);
    if (self->unfit_ != 0) return;
    self->unfit_ = sub_code;
    self->unfit_text_ = text;
  }
  // Logged outside the lock, because a log callback may itself call Storage_GetUnfit, which takes
  // the same lock.
  Storage_Log(self, "%s", text.c_str());
}

int Storage_GetUnfit(base::Storage* storage, std::string* text) {
  auto* self = Self(storage);
  // Code and text are read under one lock, so they belong to the same record.
  std::lock_guard lock(self->unfit_lock_);
  if (text != nullptr) *text = self->unfit_text_;
  return self->unfit_;
}

// Also the membership test of Storage_SetUnfit, which asserts on a null answer: a new unfit
// sub-code needs its case here first.
const char* Storage_UnfitName(int sub_code) {
  switch (sub_code) {
    case kStorageSubNameTooLong: return "NameTooLong";
    case kStorageSubNameRefused: return "NameRefused";
    case kStorageSubLinkRefused: return "LinkRefused";
    case kStorageSubFileTooLarge: return "FileTooLarge";
    case kStorageSubNameCollision: return "NameCollision";
    default: return nullptr;
  }
}

bool Storage_SetPassword(base::Storage* storage, const char* password) {
  auto* self = Self(storage);
  CHECK_POINTER(password);
  std::unique_lock lock(self->lock_);
  // Wiped before the assignment, which may free the old buffer or overwrite only its start. Going
  // from 12 characters to 4, for instance, could otherwise leave 7 old ones behind the new
  // terminator.
  explicit_bzero(self->password_.data(), self->password_.size());
  self->password_.assign(password);
  return true;
}

bool Storage_Dump(base::Storage* storage, void* dictionary) {
  auto* self = Self(storage);
  CHECK_POINTER(dictionary);
  const char* type = "none";
  if (self->table_ != nullptr) {
    // A string_view makes the comparisons below compare text, not pointers. They reverse
    // Storage_TypeInterfaceName, so a storage configured with an unknown word is shown as
    // "httpPiece".
    const std::string_view name = self->table_->name;
    type = name == "StorageFile"        ? "file"
           : name == "StorageFilePiece" ? "filePiece"
           : name == "StorageHTTP"      ? "http"
           : name == "StorageHTTPPiece" ? "httpPiece"
                                        : "unknown";
  }
  Dictionary_SetStringByKey(dictionary, "type", type);
  Dictionary_SetStringByKey(dictionary, "id", self->header.id);
  Dictionary_SetIntByKey(dictionary, "errorCount", self->errors_.load());
  Dictionary_SetIntByKey(dictionary, "pendingRequests", self->pending_.load());
  // In each of these pairs the first value is for reading and the second for writing.
  const auto usage = self->meters_.GetOverallUsage();
  const auto top = self->meters_.GetMaxBandwidth();
  const auto now = self->meters_.GetCurrentBandwidth();
  Dictionary_SetIntByKey(dictionary, "readBytes", usage.first);
  Dictionary_SetIntByKey(dictionary, "writeBytes", usage.second);
  Dictionary_SetIntByKey(dictionary, "maxReadSpeed", top.first);
  Dictionary_SetIntByKey(dictionary, "maxWriteSpeed", top.second);
  Dictionary_SetIntByKey(dictionary, "readSpeed", now.first);
  Dictionary_SetIntByKey(dictionary, "writeSpeed", now.second);
  // Called last, so the back end adds its own entries to a dictionary that already has the common
  // ones.
  if (self->table_ != nullptr) self->table_->Dump(self->backend_, self, dictionary);
  return true;
}
