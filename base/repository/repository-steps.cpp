// The refresh, synchronise and erase machines' steps.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/repository/repository-internal.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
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

class LocalMetaFileLoadStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (!self_->local_configured) machine->NextState();
  }
  void Process(FiniteStateMachine* machine) override {
    MetaFile* meta = self_->local_meta;
    if (MetaFile_IsLoadComplete(meta)) {
      // A tree moved or removed after its install is not installed: the
      // record alone must not answer that it is up to date.
      const char* tree = ConfigString(self_, "local.path");
      self_->tree_missing = tree != nullptr && !Path_DirectoryExists(Path_Resolve(std::string_view(tree)).c_str());
      if (self_->tree_missing) Repository_Log(self_, "The content folder %s is missing", tree);
      return machine->NextState();
    }
    if (MetaFile_IsAlive(meta) || !Due(machine, MetaFile_GetResumeTime(meta))) return;
    const char* path = ConfigString(self_, "metafile");
    if (path == nullptr) return Repository_ConfigError(self_, "Missing local metafile");
    Repository_VerboseLog(self_, "Loading local metafile (%s)", path);
    MetaFile_Reset(meta);
    MetaFile_Load(meta, Path_ConvertToURL(path).c_str(), false);
  }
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
    const int result = Catalog_LoadFrom(catalog, url, remote, MetaFile_GetId(self_->local_meta), two_version, self_,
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

class CopyStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override { Repository_ConfigureCopy(self_); }
  void Process(FiniteStateMachine* machine) override {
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
    StorageCopy_Process(self_->apply);
    if (StorageCopy_IsComplete(self_->apply)) machine->NextState();
  }
};

// A cleanup of one storage: the source metafile's entries that the
// destination lacks (everything with no destination).
class CleanupStep : public Step {
 public:
  CleanupStep(Repository* repository, const char* label, bool pending, bool source_local, bool dest_remote,
              bool needs_local_id)
      : Step(repository),
        label_(label),
        pending_(pending),
        source_local_(source_local),
        dest_remote_(dest_remote),
        needs_local_id_(needs_local_id) {}
  void Enter(FiniteStateMachine* machine) override {
    if (needs_local_id_ && MetaFile_GetId(self_->local_meta) == nullptr) return machine->NextState();
    base::Storage* storage = pending_ ? &self_->pending : &self_->local;
    if (!self_->cleanup || !Storage_HasInterface(storage)) return machine->NextState();
    Repository_Log(self_, "Cleaning %s", label_);
    StorageCleanup* cleanup = Cleanup();
    StorageCleanup_SetStorageHandle(cleanup, storage);
    StorageCleanup_SetSourceMetaFileHandle(cleanup, source_local_ ? self_->local_meta : self_->remote_meta);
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
  const char* label_;
  bool pending_, source_local_, dest_remote_, needs_local_id_;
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

class MetaFileSaveStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (!self_->metafile_save) return machine->NextState();
    MetaFile_SetHashAlgorithm(self_->remote_meta, "SHA256");
    Repository_Log(self_, "Saving metafile");
    started_ = false;
  }
  void Process(FiniteStateMachine* machine) override {
    MetaFile* meta = self_->remote_meta;
    if (started_ && MetaFile_IsSaveComplete(meta)) return machine->NextState();
    if (MetaFile_IsAlive(meta) || !Due(machine, MetaFile_GetResumeTime(meta))) return;
    const char* path = ConfigString(self_, "metafile");
    if (path == nullptr) return Repository_ConfigError(self_, "Missing local metafile");
    RemoveInterruptedSaves(self_, path);
    started_ = MetaFile_Save(meta, path);
  }

 private:
  bool started_ = false;
};

class SyncCompleteStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine*) override { Repository_SetSync(self_, false); }
};

class EraseStartStep : public Step {
 public:
  using Step::Step;
  void Enter(FiniteStateMachine* machine) override {
    if (MetaFile_GetId(self_->local_meta) == nullptr) {
      Repository_SetErase(self_, false);
      return;
    }
    if (Repository_ConfigureErase(self_)) machine->NextState();
  }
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
    const std::string directory(Path_RemoveFilename(path));
    if (!directory.empty() && Path_IsDirectory(directory.c_str()) && Path_IsDirectoryEmpty(directory.c_str(), false)) {
      Repository_VerboseLog(self_, "Collapse directory (%s)", directory.c_str());
      int ignored = 0;
      Path_EraseDirectory(directory.c_str(), 1, &ignored);
    }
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
  self->refresh.Add(std::make_unique<LocalMetaFileLoadStep>(self));
  self->refresh.Add(std::make_unique<AliasStep>(self));
  self->refresh.Add(std::make_unique<CatalogStep>(self));
  self->refresh.Add(std::make_unique<RefreshCompleteStep>(self));

  self->sync.Add(std::make_unique<RemoteMetaFileLoadStep>(self));
  self->sync.Add(std::make_unique<CopyStep>(self));
  self->sync.Add(std::make_unique<ApplyStep>(self));
  self->sync.Add(std::make_unique<CleanupStep>(self, "local", false, true, true, true));
  self->sync.Add(std::make_unique<CleanupStep>(self, "pending", true, false, false, false));
  self->sync.Add(std::make_unique<DataSyncStep>(self));
  self->sync.Add(std::make_unique<MetaFileSaveStep>(self));
  self->sync.Add(std::make_unique<SyncCompleteStep>(self));

  self->erase.Add(std::make_unique<LocalMetaFileLoadStep>(self));
  self->erase.Add(std::make_unique<EraseStartStep>(self));
  self->erase.Add(std::make_unique<CleanupStep>(self, "local", false, true, false, true));
  self->erase.Add(std::make_unique<CleanupStep>(self, "pending", true, true, false, false));
  self->erase.Add(std::make_unique<EraseMetaFileStep>(self));
  self->erase.Add(std::make_unique<EraseCompleteStep>(self));
}
