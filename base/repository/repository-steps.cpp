// The refresh, synchronise and erase machines' steps.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/metafile/metafile-tables.h"
#include "base/repository/repository-internal.h"
#include "base/storage/storagefile.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file-replace.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file-lock.h"
#include "core/platform/platform-file.h"
#include "core/runtime/time.h"
#include "core/web/webget-errors.h"

namespace {

using base::FiniteState;
using base::FiniteStateMachine;

const char* ConfigString(Repository* self, const char* key) {
  const char* value = nullptr;
  if (self->config == nullptr || !Dictionary_GetStringPtrByPath(self->config, key, &value)) return nullptr;
  return value;
}

// A save killed between writing its sibling and the rename leaves that
// sibling behind: the whole-file replacement names it "<name>.saving-XXXXXX"
// (six letters or digits). The metafile's next save and its erase remove
// those of the repository's own metafile, which nothing else writes.
void RemoveInterruptedSaves(Repository* self, const char* path) {
  namespace fs = std::filesystem;
  const fs::path metafile(path);
  const std::string stem = metafile.filename().string() + kPlatformSiblingInfix;
  std::error_code error;
  fs::directory_iterator entry(metafile.parent_path(), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0 ||
        !std::all_of(name.begin() + long(stem.size()), name.end(), [](char c) { return std::isalnum(uint8_t(c)); })) {
      continue;
    }
    std::error_code kind;
    if (!entry->is_regular_file(kind) || entry->is_symlink(kind)) continue;
    Repository_Log(self, "Removing an interrupted save (%s)", name.c_str());
    int ignored = 0;
    Path_EraseFile(entry->path().c_str(), 1, &ignored);
  }
}

class Step : public FiniteState {
 public:
  explicit Step(Repository* repository) : self_(repository) {}

 protected:
  // Whether a loader's retry is due at the machine's time.
  static bool Due(FiniteStateMachine* machine, double resume_time) {
    return machine->GetLastProcessTime() >= resume_time;
  }
  Repository* self_;
};

// The local record: the local metafile and, beside it, the transition
// record. `after_lock`: the first step after the lock, which keeps what an
// earlier load read unless another program changed it since.
class LocalMetaFileLoadStep : public Step {
 public:
  LocalMetaFileLoadStep(Repository* repository, bool after_lock) : Step(repository), after_lock_(after_lock) {}
  void Enter(FiniteStateMachine* machine) override {
    checked_ = false;
    if (!self_->local_configured) return machine->NextState();
    if (!after_lock_ || !MetaFile_IsLoadComplete(self_->local_meta)) return;
    if (Repository_LocalStamp(self_) == self_->local_stamp) return machine->NextState();
    Repository_Log(self_, "The local record changed since it was read: reading it again");
    MetaFile_Reset(self_->local_meta);
  }
  void Process(FiniteStateMachine* machine) override {
    MetaFile* meta = self_->local_meta;
    if (MetaFile_IsLoadComplete(meta)) {
      if (!checked_) Check();
      MetaFile* transition = self_->transition_meta;
      if (MetaFile_IsAlive(transition)) return;
      int code = 0;
      if (self_->in_transition && MetaFile_GetLastError(transition, &code, nullptr) && code != 0)
        MetaFile_Reset(transition);
      return machine->NextState();
    }
    if (MetaFile_IsAlive(meta) || !Due(machine, MetaFile_GetResumeTime(meta))) return;
    const char* path = ConfigString(self_, "metafile");
    if (path == nullptr) return Repository_ConfigError(self_, "Missing local metafile");
    Repository_VerboseLog(self_, "Loading local metafile (%s)", path);
    // Taken before the read: a change during it shows as a change.
    self_->local_stamp = Repository_LocalStamp(self_);
    MetaFile_Reset(meta);
    MetaFile_Load(meta, Path_ConvertToURL(path).c_str(), false);
  }

 private:
  void Check() {
    checked_ = true;
    // A tree moved or removed after its install is not installed: the
    // record alone must not answer that it is up to date.
    const char* tree = ConfigString(self_, "local.path");
    self_->tree_missing = tree != nullptr && !Path_DirectoryExists(Path_Resolve(std::string_view(tree)).c_str());
    if (self_->tree_missing) Repository_Log(self_, "The content folder %s is missing", tree);
    // An update or repair that wrote in place and did not end: whatever
    // the metafile says, the tree is verified and repaired.
    MetaFile_Reset(self_->transition_meta);
    const std::string record = Repository_TransitionPath(self_);
    self_->in_transition = Path_Exists(record.c_str());
    if (!self_->in_transition) return;
    Repository_Log(self_, "The content folder is between two versions (%s): it is verified and repaired",
                   record.c_str());
    // An erase's record is empty: it names no version that left names.
    if (Path_GetFileSize(record.c_str()) > 0)
      MetaFile_Load(self_->transition_meta, Path_ConvertToURL(record).c_str(), false);
  }
  const bool after_lock_;
  bool checked_ = false;
};

// One sync or erase at a time per content folder, across processes: the
// lock file beside the local metafile. A lock another program holds is
// waited for ("lockWait", by default) or ends the run at once; the lock
// goes with the machine's state bit (repository-process.cpp).
class LockStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    resume_ = 0;
    if (!self_->local_configured || self_->lock.descriptor >= 0) return machine->NextState();
  }
  void Process(FiniteStateMachine* machine) override {
    if (!Due(machine, resume_)) return;
    const std::string path = Repository_LockPath(self_);
    int error = 0;
    Path_CreateDirectory(path.c_str(), true, &error);
    const int result = Platform_TryLockFile(path.c_str(), &self_->lock.descriptor, &error);
    if (result == kPlatformLockTaken) {
      if (self_->lock.waiting)
        Repository_Log(self_, "Content lock taken after %.1fs", machine->GetLastProcessTime() - self_->lock.since);
      self_->lock.waiting = false;
      self_->lock.refused = false;
      return machine->NextState();
    }
    if (result == kPlatformLockFailed && (error == kPlatformErrnoBase + ENOLCK || Platform_ErrorNotSupported(error))) {
      // A file system without locks: the run goes on as it would alone.
      Repository_Log(self_, "WARNING: the content's file system has no locks (%s): other programs are not held off",
                     path.c_str());
      return machine->NextState();
    }
    if (result == kPlatformLockFailed) {
      Repository_Log(self_, "Cannot lock the content (%s)", path.c_str());
      return Repository_StorageFailure(self_, kRepositorySourceMetaFileLocal, kWebGetRequestPut, kWebGetErrorOS,
                                       error);
    }
    if (!Dictionary_GetBooleanByKey(self_->config, "lockWait").value_or(true)) {
      Repository_Log(self_, "Another program is synchronising or erasing this content (%s)", path.c_str());
      self_->lock.refused = true;
      return Repository_StorageFailure(self_, kRepositorySourceStorageLocal, kWebGetRequestPut, kWebGetErrorOS,
                                       kPlatformErrnoBase + EWOULDBLOCK);
    }
    if (!self_->lock.waiting) {
      Repository_Log(self_, "Waiting for another program's run on this content (%s)", path.c_str());
      self_->lock.waiting = true;
      self_->lock.since = machine->GetLastProcessTime();
    }
    resume_ = machine->GetLastProcessTime() + kRetrySeconds;
  }

 private:
  // A look at the lock costs an open and a close: a few a second.
  static constexpr double kRetrySeconds = 0.1;
  double resume_ = 0;
};

class AliasStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override {
    url_.clear();
    const char* id = ConfigString(self_, "remote.id");
    if (id == nullptr) id = ConfigString(self_, "remoteId");
    self_->remote_id = id != nullptr ? id : "";
    if (!self_->remote_id.empty()) {
      Alias_SkipLoad(self_->alias);
      return;
    }
    const char* url = ConfigString(self_, "alias");
    if (url == nullptr && self_->app_config != nullptr) Dictionary_GetStringPtrByPath(self_->app_config, "alias.url", &url);
    Alias_SetKey(self_->alias, self_->name.c_str());
    if (url == nullptr) {
      Repository_VerboseLog(self_, "Alias not configured");
      Alias_SkipLoad(self_->alias);
      return;
    }
    url_ = url;
  }
  void Process(FiniteStateMachine* machine) override {
    Alias* alias = self_->alias;
    if (Repository_AliasDone(self_)) return machine->NextState();
    if (Alias_IsAlive(alias) || !Due(machine, Alias_GetResumeTime(alias))) return;
    Alias_Load(alias, url_.c_str(), Repository_ShouldAuthenticate(self_, url_.c_str()));
  }

 private:
  std::string url_;
};

class CatalogStep : public Step {
 public:
  using Step::Step;
  void Process(FiniteStateMachine* machine) override {
    Catalog* catalog = self_->catalog;
    if (Repository_CatalogDone(self_)) return machine->NextState();
    if (Catalog_IsAlive(catalog) || !Due(machine, Catalog_GetResumeTime(catalog))) return;
    const char* remote = Repository_GetRemoteId(self_);
    const char* url = ConfigString(self_, "catalog");
    if (url == nullptr && self_->app_config != nullptr) Dictionary_GetStringPtrByPath(self_->app_config, "catalog.url", &url);
    if ((remote != nullptr && !self_->use_catalog) || url == nullptr) return Skip();
    const bool two_version = Catalog_IsUpdatePath(catalog) && (self_->use_mask || self_->use_delta);
    const int result = Catalog_LoadFrom(catalog, url, remote, Repository_InstalledId(self_), two_version, self_,
                                        [](void* user, const char* address) {
                                          return Repository_ShouldAuthenticate(static_cast<Repository*>(user), address);
                                        });
    if (result == kCatalogUrlRemoteIdRequired) Repository_ConfigError(self_, "Remote id required");
  }

 private:
  void Skip() {
    if (self_->use_catalog) Repository_VerboseLog(self_, "Catalog not configured");
    Catalog_SetUpdatePath(self_->catalog, false);
    Catalog_SkipLoad(self_->catalog);
  }
};

class RefreshCompleteStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override {
    // The pass has not stored this pass's word yet: ask the sources.
    const bool local = !self_->local_configured || MetaFile_IsLoadComplete(self_->local_meta);
    if (!local) return Repository_ConfigError(self_, "Local metafile not loaded");
    if (Repository_GetRemoteId(self_) == nullptr) return Repository_ConfigError(self_, "Remote metafile not loaded");
    Repository_SetRefresh(self_, false);
  }
};

class RemoteMetaFileLoadStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override {
    if (const char* digest = ConfigString(self_, "metafileDigest")) MetaFile_SetDigest(self_->remote_meta, digest);
  }
  void Process(FiniteStateMachine* machine) override {
    MetaFile* meta = self_->remote_meta;
    if (MetaFile_IsLoadComplete(meta)) return machine->NextState();
    if (MetaFile_IsAlive(meta) || !Due(machine, MetaFile_GetResumeTime(meta))) return;
    const char* value = ConfigString(self_, "remote.metafile");
    if (value == nullptr) value = Catalog_GetMetaFile(self_->catalog);
    if (value == nullptr) return Repository_ConfigError(self_, "Missing remote metafile");
    std::string url = value;
    const bool address = url.rfind("file:", 0) == 0 || url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
    if (!address) url = Path_ConvertToURL(url);
    const bool authenticate = Repository_ShouldAuthenticate(self_, url.c_str());
    MetaFile_Reset(meta);
    if (const char* digest = ConfigString(self_, "metafileDigest")) MetaFile_SetDigest(meta, digest);
    MetaFile_Load(meta, url.c_str(), authenticate);
  }
};

class CopyConfigureStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (Repository_ConfigureCopy(self_)) machine->NextState();
  }
};

class CopyStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override {
    // Names the local file system takes for one end the run before a write
    // (Repository_EndIfUnfit at the first pass).
    if (Storage_GetInterface(&self_->local) == &kStorageFileInterface)
      StorageFile_CheckNames(&self_->local, *MetaFile_GetFileList(self_->remote_meta));
    StorageCopy_Start(self_->copy);
  }
  void Process(FiniteStateMachine* machine) override {
    if (Repository_EndIfUnfit(self_)) return;
    StorageCopy_Process(self_->copy);
    if (StorageCopy_IsComplete(self_->copy)) machine->NextState();
  }
};

class ApplyStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (!self_->apply_needed) return machine->NextState();
    // What the copy left in place needs no second look: the apply puts
    // what the pending store holds and completes every file.
    self_->apply_mask = *StorageCopy_GetPlacedBitFieldHandle(self_->copy);
    if (self_->mask.bit_count > 0) self_->apply_mask += self_->mask;
    StorageCopy_SetMaskBitFieldHandle(self_->apply, &self_->apply_mask);
    StorageCopy_Configure(self_->apply);
    StorageCopy_Start(self_->apply);
    self_->work_started = true;
  }
  void Process(FiniteStateMachine* machine) override {
    if (Repository_EndIfUnfit(self_)) return;
    StorageCopy_Process(self_->apply);
    if (StorageCopy_IsComplete(self_->apply)) machine->NextState();
  }
};

// Which metafile lists what a cleanup removes.
enum class Listing { kLocal, kRemote, kTransition };

// A cleanup of one storage: the source metafile's entries that the
// destination lacks (everything with no destination). A source without an
// id (nothing installed, no transition record read) has nothing to clean.
class CleanupStep : public Step {
 public:
  CleanupStep(Repository* repository, const char* label, bool pending, Listing source, bool dest_remote)
      : Step(repository), label_(label), pending_(pending), source_(source), dest_remote_(dest_remote) {}
  void Enter(FiniteStateMachine* machine) override {
    MetaFile* source = Source();
    if (source == nullptr || (source_ != Listing::kRemote && MetaFile_GetId(source) == nullptr))
      return machine->NextState();
    base::Storage* storage = pending_ ? &self_->pending : &self_->local;
    if (!self_->cleanup || !Storage_HasInterface(storage)) return machine->NextState();
    Repository_Log(self_, "Cleaning %s", label_);
    StorageCleanup* cleanup = Cleanup();
    StorageCleanup_SetStorageHandle(cleanup, storage);
    StorageCleanup_SetSourceMetaFileHandle(cleanup, source);
    if (dest_remote_) {
      StorageCleanup_SetDestMetaFileHandle(cleanup, self_->remote_meta);
    } else {
      StorageCleanup_SetBlankDestMetaFileHandle(cleanup);
    }
    StorageCleanup_Start(cleanup);
  }
  void Process(FiniteStateMachine* machine) override {
    StorageCleanup_Process(Cleanup());
    if (StorageCleanup_IsComplete(Cleanup())) machine->NextState();
  }

 private:
  StorageCleanup* Cleanup() const { return pending_ ? self_->cleanup_pending : self_->cleanup_local; }
  MetaFile* Source() const {
    switch (source_) {
      case Listing::kLocal:
        return self_->local_meta;
      case Listing::kTransition:
        return self_->in_transition ? self_->transition_meta : nullptr;
      case Listing::kRemote:
        break;
    }
    return self_->remote_meta;
  }
  const char* label_;
  bool pending_;
  Listing source_;
  bool dest_remote_;
};

// Everything the local metafile is about to vouch for is made durable
// first: the tree's and the pending store's data and names (one sync of
// each file system), after checking that the tree is still where the
// configuration says. The save that follows syncs the metafile itself and
// its folder (core/files/file-replace.h), so a power cut at any point
// leaves either the old record or the new one over bytes that are on the
// disk. A tree folder moved or removed while it was written ends the run:
// the version is not recorded.
class DataSyncStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override {
    resume_ = 0;
    retries_ = 0;
  }
  void Process(FiniteStateMachine* machine) override {
    if (!Due(machine, resume_)) return;
    const std::pair<base::Storage*, int> storages[] = {{&self_->local, kRepositorySourceStorageLocal},
                                                       {&self_->pending, kRepositorySourceStoragePending}};
    for (const auto& [storage, source] : storages) {
      if (!Storage_HasInterface(storage)) continue;
      int sub_code = 0;
      const int code = Storage_Sync(storage, &sub_code);
      if (code == 0) continue;
      if (code == kWebGetErrorStorage && sub_code == kStorageSubMoved)
        return Repository_StorageFailure(self_, source, kWebGetRequestPut, code, sub_code);
      // A sync that failed (an I/O error, a full disk on write-back) is
      // tried again: the record must not be written over data that may
      // not be on the disk.
      Repository_ReportError(self_, source, -1, retries_++, kWebGetRequestPut, code, sub_code, &resume_);
      return;
    }
    machine->NextState();
  }

 private:
  double resume_ = 0;
  int retries_ = 0;
};

// What a save of the remote metafile writes.
enum class Record {
  // The transition record, before the copy's first write in place (a copy
  // without the pending mode), or before the apply's.
  kTransitionCopy,
  kTransitionApply,
  // The new local metafile, over verified data on the disk.
  kMetaFile,
};

// Saves the remote metafile's document, as received: as the new local
// metafile, or as the transition record that says, until the new local
// metafile is saved, that the tree is changing to that version. Both saves
// are whole-file replacements made durable (core/files/file-replace.h),
// so the record is on the disk before anything in the tree changes.
class MetaFileSaveStep : public Step {
 public:
  MetaFileSaveStep(Repository* repository, Record record) : Step(repository), record_(record) {}
  void Enter(FiniteStateMachine* machine) override {
    if (!self_->metafile_save || !Needed()) return machine->NextState();
    MetaFile_SetHashAlgorithm(self_->remote_meta, "SHA256");
    Repository_Log(self_, record_ == Record::kMetaFile ? "Saving metafile" : "Saving transition record");
    started_ = false;
  }
  void Process(FiniteStateMachine* machine) override {
    MetaFile* meta = self_->remote_meta;
    if (started_ && MetaFile_IsSaveComplete(meta)) {
      if (record_ != Record::kMetaFile) {
        self_->transition_marked = true;
        Repository_Log(self_, "Transition record saved: the tree changes in place from here");
      }
      return machine->NextState();
    }
    if (MetaFile_IsAlive(meta) || !Due(machine, MetaFile_GetResumeTime(meta))) return;
    const char* metafile = ConfigString(self_, "metafile");
    if (metafile == nullptr) return Repository_ConfigError(self_, "Missing local metafile");
    const std::string path = record_ == Record::kMetaFile ? metafile : Repository_TransitionPath(self_);
    RemoveInterruptedSaves(self_, path.c_str());
    started_ = MetaFile_Save(meta, path.c_str());
  }

 private:
  bool Needed() const {
    switch (record_) {
      case Record::kTransitionCopy:
        return !self_->transition_marked &&
               (StorageCopy_GetFlags(self_->copy) & base::kStorageCopyPendingMode) == 0;
      case Record::kTransitionApply:
        return !self_->transition_marked && self_->apply_needed;
      case Record::kMetaFile:
        break;
    }
    return true;
  }
  const Record record_;
  bool started_ = false;
};

// The new local metafile is on the disk: the tree is that version,
// verified, and the transition record goes (its removal synced, so that a
// power cut after the run does not bring it back).
class TransitionClearStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    resume_ = 0;
    retries_ = 0;
    if (!self_->metafile_save) return machine->NextState();
  }
  void Process(FiniteStateMachine* machine) override {
    if (!Due(machine, resume_)) return;
    const std::string path = Repository_TransitionPath(self_);
    if (Path_Exists(path.c_str())) {
      int error = 0;
      if (!Path_EraseFile(path.c_str(), 1, &error) ||
          !Platform_SyncDirectory(std::string(Path_RemoveFilename(std::string_view(path))).c_str())) {
        if (error == 0) error = Platform_GetLastError();
        Repository_ReportError(self_, kRepositorySourceMetaFileLocal, -1, retries_++, kWebGetRequestDelete,
                               kWebGetErrorOS, error, &resume_);
        return;
      }
      RemoveInterruptedSaves(self_, path.c_str());
      Repository_VerboseLog(self_, "Transition record removed");
    }
    self_->in_transition = false;
    self_->transition_marked = false;
    MetaFile_Reset(self_->transition_meta);
    machine->NextState();
  }

 private:
  double resume_ = 0;
  int retries_ = 0;
};

class SyncCompleteStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override { Repository_SetSync(self_, false); }
};

// Nothing is installed any more: the transition record (any, or only an
// erase's, which is empty) goes, then the lock file (a program waiting on
// it tries the next one), then the state folder when nothing else is in it.
void RemoveLocalState(Repository* self, bool any_record) {
  int error = 0;
  const std::string record = Repository_TransitionPath(self);
  if (any_record || Path_GetFileSize(record.c_str()) == 0) {
    Path_EraseFile(record.c_str(), 1, &error);
    RemoveInterruptedSaves(self, record.c_str());
    self->in_transition = false;
    MetaFile_Reset(self->transition_meta);
  }
  if (self->lock.descriptor >= 0) {
    Platform_RemoveLockFile(Repository_LockPath(self).c_str(), &self->lock.descriptor, &error);
    Repository_VerboseLog(self, "Content lock released");
  }
  const std::string directory(Path_RemoveFilename(std::string_view(Repository_LockPath(self))));
  if (!directory.empty() && Path_IsDirectory(directory.c_str()) && Path_IsDirectoryEmpty(directory.c_str(), false)) {
    Repository_VerboseLog(self, "Collapse directory (%s)", directory.c_str());
    Path_EraseDirectory(directory.c_str(), 1, &error);
  }
}

class EraseStartStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (MetaFile_GetId(self_->local_meta) == nullptr) {
      // An erase cut short after its metafile went may have left its state.
      const char* path = ConfigString(self_, "metafile");
      if (path != nullptr && !Path_Exists(path)) RemoveLocalState(self_, false);
      Repository_SetErase(self_, false);
      return;
    }
    if (Repository_ConfigureErase(self_)) machine->NextState();
  }
};

// Before an erase removes the first file, an empty transition record: an
// erase cut short leaves a tree the local metafile no longer describes.
class EraseMarkStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    resume_ = 0;
    retries_ = 0;
    if (!self_->metafile_save) machine->NextState();
  }
  void Process(FiniteStateMachine* machine) override {
    if (!Due(machine, resume_)) return;
    const std::string path = Repository_TransitionPath(self_);
    RemoveInterruptedSaves(self_, path.c_str());
    int error = 0;
    if (!File_Replace(path.c_str(), [](void*, Stream*) { return true; }, nullptr, &error)) {
      Repository_ReportError(self_, kRepositorySourceMetaFileLocal, -1, retries_++, kWebGetRequestPut, kWebGetErrorOS,
                             error, &resume_);
      return;
    }
    self_->transition_marked = true;
    Repository_Log(self_, "Transition record saved: the tree changes in place from here");
    machine->NextState();
  }

 private:
  double resume_ = 0;
  int retries_ = 0;
};

class EraseMetaFileStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (!self_->metafile_save) return machine->NextState();
    Repository_Log(self_, "Erasing metafile");
  }
  void Process(FiniteStateMachine* machine) override {
    const char* path = ConfigString(self_, "metafile");
    if (path == nullptr || !Path_Exists(path)) return machine->NextState();
    if (machine->GetLastProcessTime() < self_->erase_resume) return;
    int error = 0;
    if (!Path_EraseFile(path, 1, &error)) {
      Repository_ReportError(self_, kRepositorySourceMetaFileLocal, -1, self_->errors.count, kWebGetRequestDelete,
                             kWebGetErrorOS, error, &self_->erase_resume);
      return;
    }
    RemoveInterruptedSaves(self_, path);
    RemoveLocalState(self_, true);
    machine->NextState();
  }
};

class EraseCompleteStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override { Repository_SetErase(self_, false); }
};

}  // namespace

void Repository_BuildMachines(Repository* self) {
  self->refresh.Add(std::make_unique<LocalMetaFileLoadStep>(self, false));
  self->refresh.Add(std::make_unique<AliasStep>(self));
  self->refresh.Add(std::make_unique<CatalogStep>(self));
  self->refresh.Add(std::make_unique<RefreshCompleteStep>(self));

  self->sync.Add(std::make_unique<LockStep>(self));
  self->sync.Add(std::make_unique<LocalMetaFileLoadStep>(self, true));
  self->sync.Add(std::make_unique<RemoteMetaFileLoadStep>(self));
  self->sync.Add(std::make_unique<CopyConfigureStep>(self));
  self->sync.Add(std::make_unique<MetaFileSaveStep>(self, Record::kTransitionCopy));
  self->sync.Add(std::make_unique<CopyStep>(self));
  self->sync.Add(std::make_unique<MetaFileSaveStep>(self, Record::kTransitionApply));
  self->sync.Add(std::make_unique<ApplyStep>(self));
  self->sync.Add(std::make_unique<CleanupStep>(self, "local", false, Listing::kLocal, true));
  self->sync.Add(std::make_unique<CleanupStep>(self, "transition", false, Listing::kTransition, true));
  self->sync.Add(std::make_unique<CleanupStep>(self, "pending", true, Listing::kRemote, false));
  self->sync.Add(std::make_unique<DataSyncStep>(self));
  self->sync.Add(std::make_unique<MetaFileSaveStep>(self, Record::kMetaFile));
  self->sync.Add(std::make_unique<TransitionClearStep>(self));
  self->sync.Add(std::make_unique<SyncCompleteStep>(self));

  self->erase.Add(std::make_unique<LockStep>(self));
  self->erase.Add(std::make_unique<LocalMetaFileLoadStep>(self, true));
  self->erase.Add(std::make_unique<EraseStartStep>(self));
  self->erase.Add(std::make_unique<EraseMarkStep>(self));
  self->erase.Add(std::make_unique<CleanupStep>(self, "local", false, Listing::kLocal, false));
  self->erase.Add(std::make_unique<CleanupStep>(self, "transition", false, Listing::kTransition, false));
  self->erase.Add(std::make_unique<CleanupStep>(self, "pending", true, Listing::kLocal, false));
  self->erase.Add(std::make_unique<EraseMetaFileStep>(self));
  self->erase.Add(std::make_unique<EraseCompleteStep>(self));
}
