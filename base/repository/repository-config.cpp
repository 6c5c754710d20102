// The copy and erase start steps' configuration: the working configuration,
// the mask, the remote sources, the local and pending storages, the delta
// reader, the request slots and the engines.
#include <strings.h>

#include <algorithm>
#include <string>

#include "base/repository/repository-internal.h"
#include "base/metafile/catalog-config.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/web/webpool.h"

namespace {

// A text with "://" loses its userinfo and every query value: the log of the
// working configuration must not carry credentials or tokens.
std::string MaskAddress(const std::string& text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  std::string out = text;
  const size_t host = scheme + 3;
  const size_t end = out.find_first_of("/?#", host);
  const size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
  if (at != std::string::npos && at >= host) out.replace(host, at - host, "***");
  const size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::string masked = out.substr(0, query + 1);
  size_t position = query + 1;
  while (position <= out.size()) {
    size_t next = out.find_first_of("&#", position);
    if (next == std::string::npos) next = out.size();
    const std::string pair = out.substr(position, next - position);
    const size_t equals = pair.find('=');
    masked += equals == std::string::npos ? pair : pair.substr(0, equals + 1) + "***";
    if (next >= out.size()) break;
    masked += out[next];
    if (out[next] == '#') {
      masked += out.substr(next + 1);
      break;
    }
    position = next + 1;
  }
  return masked;
}

void MaskAddresses(void* dictionary) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more && item != nullptr;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    if (Dictionary_ItemIsContainer(dictionary, item)) {
      void* child = nullptr;
      if (Dictionary_ItemGetDictionaryHandle(dictionary, item, &child)) MaskAddresses(child);
    } else if (Dictionary_ItemGetType(dictionary, item) == kDictionaryTypeString) {
      const char* value = nullptr;
      if (Dictionary_ItemGetStringPtr(dictionary, item, &value) && value != nullptr) {
        const std::string masked = MaskAddress(value);
        if (masked != value) Dictionary_ItemSetString(dictionary, item, masked);
      }
    }
  }
}

void LogWorkingConfig(Repository* self, void* working) {
  void* shown = Dictionary_Create();
  Dictionary_Merge(shown, working, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
  MaskAddresses(shown);
  Dictionary_Dump(shown);
  Dictionary_Release(&shown);
}

bool DeltaSource(base::StorageOperations*, void* user, StorageRequest* request, base::StorageOperation* operation) {
  auto* self = static_cast<Repository*>(user);
  StorageRequest_SetMetaFileHandle(StorageRequest_GetDeltaRequestHandle(request), self->local_meta);
  StorageDelta_Get(self->delta, request, operation, [](StorageDelta*, StorageRequest*, void* user, int code, int sub) {
    static_cast<base::StorageOperation*>(user)->Complete(-code, sub);
    return true;
  });
  return true;
}

// One source dictionary, or a "mux" of them; false on a storage refusal.
bool AddRemote(Repository* self, void* source, bool* offers_delta) {
  const char* type = nullptr;
  if (Dictionary_GetStringPtrByKey(source, "type", &type) && type != nullptr && strcasecmp(type, "mux") == 0) {
    void* list = nullptr;
    if (!Dictionary_GetListByKey(source, "storages", &list)) return true;
    for (int i = 0; i < Dictionary_ItemGetCount(list); ++i) {
      void* child = nullptr;
      if (Dictionary_GetDictionaryByIndex(list, i, &child) && !AddRemote(self, child, offers_delta)) return false;
    }
    return true;
  }
  // A tree in transition holds no known version to send deltas against.
  const char* local_id = Repository_InstalledId(self);
  Dictionary_SetStringByKey(source, "source", local_id != nullptr ? local_id : "");
  auto storage = std::make_unique<base::Storage>();
  Storage_SetLogCallback(storage.get(), self, Repository_PartLog);
  Storage_SetEventQueue(storage.get(), self->queue);
  Storage_SetDeltaSourceCallback(storage.get(), self, DeltaSource);
  if (!Storage_Configure(storage.get(), self->app_config, source, nullptr)) {
    Storage_SetInterface(storage.get(), nullptr);
    return false;
  }
  if (local_id == nullptr) Storage_SetFlags(storage.get(), Storage_GetFlags(storage.get()) & ~kStorageRequestFlagVCDiff);
  self->remotes.push_back(std::move(storage));
  base::Storage* added = self->remotes.back().get();
  if (Repository_RemoteGetIdentifierCount(self, Storage_GetIdentifier(added)) != 1) {
    Repository_Log(self, "Connection (%s) ignored: storage connection already exists", Storage_GetIdentifier(added));
    Storage_SetInterface(added, nullptr);
    self->remotes.pop_back();
    return true;
  }
  if ((Storage_GetFlags(added) & kStorageRequestFlagVCDiff) != 0) *offers_delta = true;
  return true;
}

bool ReadInt(Repository* self, void* working, const char* key, const char* app_key, int* value) {
  if (Dictionary_GetInt32ByKey(working, key, value)) return true;
  if (self->app_config != nullptr && Dictionary_GetInt32ByPath(self->app_config, app_key, value)) return true;
  Repository_Log(self, "Configuration dictionary missing %s", key);
  return false;
}

bool ReadBool(void* working, const char* key, bool fallback) {
  return Dictionary_GetBooleanByKey(working, key).value_or(fallback);
}

// Beyond this many piece bytes in flight more requests add connections,
// not speed: a piece this large is many round trips on its connection, so
// the gap between its requests is small beside it, and every connection
// more is one more flow for a lossy link to slow down.
constexpr int64_t kRequestBytesInFlight = 48 << 20;

// The requests a sync runs at once. Against a piece server over HTTP/1.1
// a connection carries one request at a time: a request past the host's
// connections only waits for one, holding its slot's buffers, and a
// connection past the requests stays idle. Configurations that make the
// two differ are told once per sync, and the lower number runs; large
// pieces run no more than kRequestBytesInFlight needs.
int CarriedRequests(Repository* self, int requests) {
  const core::WebPool& pool = core::WebPool::Get();
  const bool network = std::any_of(self->remotes.begin(), self->remotes.end(), [](const auto& remote) {
    return Storage_HasAbilities(remote.get(), kStorageAbilityNetwork);
  });
  if (!network) return requests;
  int carried = requests;
  if (pool.HostConnectionsLimited() && pool.GetMaxConnectionsPerHost() != requests) {
    carried = std::min(requests, pool.GetMaxConnectionsPerHost());
    Repository_Log(self, "storage.requests %d, webGetPool.maxHostConnections %d: %d requests on as many connections",
                   requests, pool.GetMaxConnectionsPerHost(), carried);
  }
  const int64_t piece_size = std::max(1, MetaFile_GetPieceList(self->remote_meta)->GetPieceSize());
  const int budget = int(std::max<int64_t>(1, kRequestBytesInFlight / piece_size));
  if (carried > budget) {
    Repository_Log(self, "%d requests of %lld-byte pieces: %d carry as many bytes at once", carried,
                   static_cast<long long>(piece_size), budget);
    carried = budget;
  }
  return carried;
}

// A request that rebuilds its piece from a delta holds the run of local
// pieces it is decoded against beside the piece, mostly one piece more: such
// requests run no more than kRequestBytesInFlight of both at once. Their
// work is local (a small delta on the wire, the run read from the tree), so
// fewer of them keep the processors as busy.
int DeltaRequests(Repository* self, int requests) {
  const int64_t piece_size = std::max(1, MetaFile_GetPieceList(self->remote_meta)->GetPieceSize());
  const int budget = int(std::max<int64_t>(1, kRequestBytesInFlight / (2 * piece_size)));
  if (requests <= budget) return requests;
  Repository_Log(self, "%d requests of %lld-byte delta pieces and their sources: %d hold as many bytes at once",
                 requests, static_cast<long long>(piece_size), budget);
  return budget;
}

void DropRemotes(Repository* self) {
  for (auto& remote : self->remotes) Storage_SetInterface(remote.get(), nullptr);
  self->remotes.clear();
}

bool BuildCopy(Repository* self, void* working) {
  self->apply_needed = false;
  if (!Catalog_IsLoadSkipped(self->catalog)) {
    void* catalog_config = Catalog_GetConfigHandle(self->catalog);
    if (catalog_config == nullptr) {
      Repository_Log(self, "Catalog missing config");
      return false;
    }
    // A catalog comes from a server: it may choose the sources, never where
    // this program writes or reads locally.
    const char* pending_root = nullptr;
    if (self->app_config != nullptr) Dictionary_GetStringPtrByKey(self->app_config, "localStorage", &pending_root);
    if (!CatalogConfig_Check(catalog_config, self->config, pending_root, self, Repository_PartLog)) return false;
    Dictionary_Merge(working, catalog_config, kDictionaryMergeOverwrite);
  }
  void* mask_item = nullptr;
  if (Dictionary_ItemFindByKey(working, "mask", nullptr, &mask_item) && mask_item != nullptr) {
    Dictionary_ItemSetPrivate(working, mask_item, true);
  }
  for (StorageCopy* engine : {self->copy, self->apply}) {
    StorageCopy_SetSourceMetaFileHandle(engine, self->remote_meta);
    StorageCopy_SetDestMetaFileHandle(engine, self->local_meta);
  }
  const int32_t pieces = MetaFile_GetPieceList(self->remote_meta)->GetCount();
  void* pending = nullptr;
  const bool has_pending = Dictionary_GetDictionaryByKey(working, "pending", &pending);
  const bool inplace = ReadBool(working, "inplace", true);
  self->metafile_save = ReadBool(working, "metafileSave", true) && self->local_configured;
  self->cleanup = ReadBool(working, "cleanup", true);
  self->mask.SetTotalBits(pieces, true);
  // A tree in transition is checked piece by piece: no piece is masked
  // against the local metafile or rebuilt from what it says is there.
  const char* local_id = Repository_InstalledId(self);

  uint8_t flags = base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut;
  bool mask_decoded = false;
  if (self->use_mask) {
    const char* mask = nullptr;
    if (Dictionary_GetStringPtrByKey(working, "mask", &mask) && mask != nullptr) {
      core::BitField decoded;
      if (!decoded.FromBase64String(mask)) {
        Repository_Log(self, "Invalid mask field (%s)", self->name.c_str());
        return false;
      }
      decoded.SetTotalBits(pieces, false);
      self->mask += decoded;
      self->mask.Invert();
      mask_decoded = true;
    } else if (local_id != nullptr && ReadBool(working, "autoMask", true)) {
      Repository_VerboseLog(self, "Auto mask enabled");
      flags |= base::kStorageCopyAutoMask;
    }
  }
  if (!mask_decoded) self->mask.SetTotalBits(0, true);
  for (StorageCopy* engine : {self->copy, self->apply}) {
    StorageCopy_SetMaskBitFieldHandle(engine, mask_decoded ? &self->mask : nullptr);
  }

  DropRemotes(self);
  bool offers_delta = false;
  void* remote = nullptr;
  if (Dictionary_GetDictionaryByKey(working, "remote", &remote)) {
    if (!AddRemote(self, remote, &offers_delta)) return false;
  } else if (Dictionary_GetListByKey(working, "remote", &remote)) {
    for (int i = 0; i < Dictionary_ItemGetCount(remote); ++i) {
      void* child = nullptr;
      if (Dictionary_GetDictionaryByIndex(remote, i, &child) && !AddRemote(self, child, &offers_delta)) return false;
    }
  }
  if (self->remotes.empty()) {
    Repository_Log(self, "No remote sources defined");
    return false;
  }

  void* local = nullptr;
  if (!Dictionary_GetDictionaryByKey(working, "local", &local)) {
    Repository_Log(self, "Configuration dictionary missing %s", "local");
    return false;
  }
  if (!CopyConfig_CheckStorageType("local", local, self, Repository_PartLog)) return false;
  if (has_pending && !CopyConfig_CheckStorageType("pending", pending, self, Repository_PartLog)) return false;
  int out_flags = 0;
  if (!Storage_Configure(&self->local, self->app_config, local, &out_flags)) return false;
  if ((out_flags & kStorageConfigureEmpty) != 0) {
    // An empty or missing tree holds nothing of the recorded version: no
    // piece can be masked against it or rebuilt from it.
    flags &= uint8_t(~(base::kStorageCopyCheckDest | base::kStorageCopyAutoMask));
    local_id = nullptr;
  }
  if (has_pending) {
    int pending_flags = 0;
    if (!Storage_Configure(&self->pending, self->app_config, pending, &pending_flags)) return false;
    if (!inplace) flags |= base::kStorageCopyPendingMode;
    if ((pending_flags & kStorageConfigureEmpty) == 0) flags |= base::kStorageCopyCheckPending;
  }
  Storage_GetMeterRW(&self->local)->SetParent(&self->local_meter);
  Storage_GetMeterRW(&self->pending)->SetParent(&self->local_meter);
  for (auto& storage : self->remotes) Storage_GetMeterRW(storage.get())->SetParent(&self->remote_meter);

  int file_completes = 0;
  int requests = 0;
  if (!ReadInt(self, working, "fileCompletes", "storage.fileCompletes", &file_completes)) return false;
  if (!ReadInt(self, working, "requests", "storage.requests", &requests)) return false;
  if (!CopyConfig_CheckCount("requests", requests, self, Repository_PartLog) ||
      !CopyConfig_CheckCount("fileCompletes", file_completes, self, Repository_PartLog)) {
    return false;
  }
  requests = CarriedRequests(self, requests);

  if (self->use_delta && local_id != nullptr && offers_delta) {
    if (!has_pending) {
      Repository_Log(self, "Configuration dictionary missing %s", "pending");
      return false;
    }
    if (!StorageDelta_Configure(self->delta, self->app_config, pending)) return false;
    if (inplace) {
      // Pieces rebuilt from deltas go over the installed version, the rest
      // to the pending store; the apply engine then puts what the pending
      // store holds and completes the files (base/copy/storagecopy.h).
      self->apply_needed = true;
      flags |= base::kStorageCopyPendingMode | base::kStorageCopyPutChanged;
    }
    flags |= base::kStorageCopyAllowVCDiff;
    requests = DeltaRequests(self, requests);
  }
  RequestSlots_Resize(self->slots, requests);
  const bool transition_listed = self->in_transition && (MetaFile_GetId(self->local_meta) != nullptr ||
                                                          MetaFile_GetId(self->transition_meta) != nullptr);
  const bool listed = local_id != nullptr || transition_listed;
  if (!listed && !(has_pending && Storage_HasInterface(&self->pending))) self->cleanup = false;
  LogWorkingConfig(self, working);

  StorageCopy_SetFileCompletesInFlightMax(self->apply, file_completes);
  StorageCopy_SetRequests(self->apply, requests);
  StorageCopy_SetFlags(self->apply, 0xF);
  StorageCopy_Configure(self->apply);
  StorageCopy_SetFileCompletesInFlightMax(self->copy, file_completes);
  StorageCopy_SetRequests(self->copy, requests);
  StorageCopy_SetFlags(self->copy, flags);
  StorageCopy_Configure(self->copy);
  self->work_started = true;
  return true;
}

}  // namespace

bool Repository_ConfigureCopy(Repository* self) {
  void* working = Dictionary_Create();
  Dictionary_Merge(working, self->config, kDictionaryMergeOverwrite);
  const bool ok = BuildCopy(self, working);
  Dictionary_Release(&working);
  if (!ok) Repository_ConfigError(self, "%s", "Copy configuration failed");
  return ok;
}

bool Repository_ConfigureErase(Repository* self) {
  void* config = self->config;
  void* local = nullptr;
  void* pending = nullptr;
  int requests = 0;
  bool ok = true;
  if (!Dictionary_GetDictionaryByKey(config, "local", &local)) {
    Repository_Log(self, "Configuration dictionary missing %s", "local");
    ok = false;
  } else if (!CopyConfig_CheckStorageType("local", local, self, Repository_PartLog) ||
             !Storage_Configure(&self->local, self->app_config, local, nullptr)) {
    ok = false;
  } else if (Dictionary_GetDictionaryByKey(config, "pending", &pending) &&
             (!CopyConfig_CheckStorageType("pending", pending, self, Repository_PartLog) ||
              !Storage_Configure(&self->pending, self->app_config, pending, nullptr))) {
    ok = false;
  } else if (!ReadInt(self, config, "requests", "storage.requests", &requests) ||
             !CopyConfig_CheckCount("requests", requests, self, Repository_PartLog)) {
    ok = false;
  }
  if (!ok) {
    Repository_ConfigError(self, "%s", "Erase configuration failed");
    return false;
  }
  RequestSlots_Resize(self->slots, requests);
  Storage_GetMeterRW(&self->local)->SetParent(&self->local_meter);
  Storage_GetMeterRW(&self->pending)->SetParent(&self->local_meter);
  self->work_started = true;
  return true;
}
