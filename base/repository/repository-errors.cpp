// The repository's side of its error policy: it gathers the facts a report
// needs, keeps the record, logs the policy's lines and carries out what an
// engine answer asks of the storages and requests.
#include <cstdarg>
#include <cstdio>

#include <algorithm>

#include "base/repository/repository-internal.h"
#include "base/repository/repository-policy.h"
#include "core/data/dictionary.h"
#include "core/runtime/time.h"
#include "core/web/webget-errors.h"

namespace {

// The line is passed as an argument to "%s" because it carries error text from elsewhere, and a
// percent sign in it must not be read as a format.
void LogAnswer(Repository* self, const RepositoryAnswer& answer) {
  if (answer.response == kRepositoryResponseIgnore) {
    Repository_VerboseLog(self, "%s", answer.line.c_str());
  } else {
    Repository_Log(self, "%s", answer.line.c_str());
  }
}

// A failed load of the local metafile means nothing is installed only when
// its path holds no file.
RepositoryErrorFacts FactsOf(Repository* self, int source, int type) {
  RepositoryErrorFacts facts;
  // Decide reads local_missing for this source and type alone, so the file system is checked for
  // no other report.
  if (source == kRepositorySourceMetaFileLocal && type == kWebGetRequestGet) {
    const char* path = nullptr;
    Dictionary_GetStringPtrByKey(self->config, "metafile", &path);
    // A null path counts as missing and is tested first, since RepositoryPolicy_IsFileMissing
    // requires a path.
    facts.local_missing = path == nullptr || RepositoryPolicy_IsFileMissing(path);
  }
  return facts;
}

}  // namespace

int Repository_ReportError(Repository* self, int source, int index, int retry_count, int type, int code, int code_ex,
                           double* resume_time) {
  const RepositoryError error{source, index, type, code, code_ex};
  const RepositoryAnswer answer = RepositoryPolicy_Report(&self->errors, &self->random, error, retry_count,
                                                          Time_GetCurrent(), FactsOf(self, source, type));
  LogAnswer(self, answer);
  *resume_time = answer.resume_time;
  return answer.response;
}

// The policy sees only numbers and flags. The steps on the storages, the delta reader and the
// request follow here, as its answer asks. resume_time must not be null.
int Repository_ReportEngineError(Repository* self, StorageRequest* request, int origin, int32_t index,
                                 int32_t retry_count, int type, int code, int code_ex, double* resume_time) {
  const bool allows_vcdiff = request != nullptr && StorageRequest_GetAllowVCDiff(request);
  // The source 0 is a placeholder: the policy replaces it with the source that belongs to the
  // origin.
  const RepositoryEngineAnswer engine =
      RepositoryPolicy_ReportEngine(&self->errors, &self->random, origin, {0, index, type, code, code_ex}, retry_count,
                                    Time_GetCurrent(), request != nullptr, allows_vcdiff);
  LogAnswer(self, engine.answer);
  const int source = RepositoryPolicy_SourceOfOrigin(origin);
  // An ignored failure, such as a local read of a file that is not there, leaves an earlier fault
  // as it stands.
  if (engine.answer.counted && code == kWebGetErrorOS &&
      (source == kRepositorySourceStorageLocal || source == kRepositorySourceStoragePending)) {
    base::Storage* storage = source == kRepositorySourceStorageLocal ? &self->local : &self->pending;
    const char* identifier = Storage_GetIdentifier(storage);
    // The time is compared with the engine's last completion later, and a null identifier becomes
    // empty because a std::string cannot be built from null.
    self->local_fault = {Time_GetCurrent(), code_ex, identifier != nullptr ? identifier : ""};
  }
  // An ignored error is treated as done, so the storage's own count must drop again. At most one
  // of these two lines applies.
  if (engine.decrement_source == kRepositorySourceStorageLocal) Storage_DecrementErrorCount(&self->local);
  if (engine.decrement_source == kRepositorySourceStoragePending) Storage_DecrementErrorCount(&self->pending);
  if (engine.clear_delta_cache) StorageDelta_CacheClear(self->delta);
  // This answer resumes at once, so the request must lose VCDIFF first, or the same attempt could
  // repeat without a pause. The policy sets the flag only when there is a request, so the pointer
  // is not null here.
  if (engine.disable_vcdiff) {
    Repository_Log(self, "%s", engine.vcdiff_line.c_str());
    StorageRequest_SetAllowVCDiff(request, false);
  }
  *resume_time = engine.answer.resume_time;
  return engine.answer.response;
}

int Repository_ReportCatalogError(Repository* self, int retry_count, int code, int code_ex, double* resume_time) {
  bool update_path = Catalog_IsUpdatePath(self->catalog);
  const RepositoryAnswer answer = RepositoryPolicy_ReportCatalog(&self->errors, &self->random, code, code_ex,
                                                                 retry_count, Time_GetCurrent(), &update_path);
  // Written back in every case. The value differs only when the policy answered a missing document
  // by turning the update path off.
  Catalog_SetUpdatePath(self->catalog, update_path);
  LogAnswer(self, answer);
  *resume_time = answer.resume_time;
  return answer.response;
}

namespace {

void StopMachines(Repository* self) {
  Repository_SetRefresh(self, false);
  Repository_SetSync(self, false);
  Repository_SetErase(self, false);
  self->refresh.SetState(base::FiniteStateMachine::kNone);
  self->sync.SetState(base::FiniteStateMachine::kNone);
  self->erase.SetState(base::FiniteStateMachine::kNone);
}

}  // namespace

void Repository_ConfigError(Repository* self, const char* format, ...) {
  // vsnprintf cuts a longer message to 1023 characters and still ends it with a null.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Repository_Log(self, "%s", text);
  // The last error now has the source Config, which the stall test treats as a stall whatever the
  // progress.
  RepositoryPolicy_ReportConfig(&self->errors);
  StopMachines(self);
}

void Repository_StorageFailure(Repository* self, int source, int type, int code, int code_ex) {
  const RepositoryError error{source, -1, type, code, code_ex};
  RepositoryPolicy_ReportFatal(&self->errors, error);
  // No response exists for an error that ends the run, so the line shows "Unknown: 0" and a delay
  // of 0.00.
  Repository_Log(self, "%s", RepositoryPolicy_FormatLine(error, self->errors.count, 0, 0).c_str());
  StopMachines(self);
}

// The local storage is checked before the pending one and the first unfit one ends the search, so
// one call records at most one failure.
bool Repository_EndIfUnfit(Repository* self) {
  const std::pair<base::Storage*, int> storages[] = {{&self->local, kRepositorySourceStorageLocal},
                                                     {&self->pending, kRepositorySourceStoragePending}};
  for (const auto& [storage, source] : storages) {
    // A storage without an interface counts as fit and is not asked.
    const int unfit = Storage_HasInterface(storage) ? Storage_GetUnfit(storage, nullptr) : 0;
    if (unfit == 0) continue;
    Repository_StorageFailure(self, source, kWebGetRequestPut, kWebGetErrorStorage, unfit);
    return true;
  }
  return false;
}

namespace {

// The engine that runs, else null.
StorageCopy* LiveEngine(Repository* self) {
  // The copy engine wins when both are alive.
  return StorageCopy_IsAlive(self->copy) ? self->copy : StorageCopy_IsAlive(self->apply) ? self->apply : nullptr;
}

double LastCompletion(StorageCopy* engine) {
  return std::max(StorageCopy_GetLastPieceComplete(engine), StorageCopy_GetLastFileComplete(engine));
}

}  // namespace

// A fault holds only while an engine runs and nothing has completed since. A fault at 100 still
// holds with a completion at 100, but not with one at 101. *path is written only when a cause is
// returned.
const char* Repository_GetLocalFault(Repository* repository, std::string* path) {
  Repository* self = Repository_Self(repository);
  StorageCopy* engine = LiveEngine(self);
  if (engine == nullptr || self->local_fault.time <= 0 || self->local_fault.time < LastCompletion(engine))
    return nullptr;
  if (path != nullptr) *path = self->local_fault.path;
  return RepositoryPolicy_LocalCause(kWebGetErrorOS, self->local_fault.code_ex);
}

bool Repository_StallTest(Repository* self, double now) {
  // With active_since 100 and a stall time of 30, nothing is judged before 130, which gives a new
  // run time to make its first progress.
  if ((self->actions.load() & REPOSITORY_ACTIONFLAG_ACTIVE) == 0 || !(now - self->active_since >= self->stall_time)) {
    return false;
  }
  RepositoryStallInputs inputs;
  inputs.now = now;
  inputs.stall_time = self->stall_time;
  inputs.local_ready = (self->state_flags & REPOSITORY_STATEFLAG_LOCALREADY) != 0;
  double progress = 0;
  for (auto& remote : self->remotes) progress = std::max(progress, Storage_GetIOTime(remote.get()));
  const uint32_t machines = REPOSITORY_STATEFLAG_SYNC | REPOSITORY_STATEFLAG_REFRESH | REPOSITORY_STATEFLAG_ERASE;
  StorageCopy* engine = LiveEngine(self);
  // With a local fault, the remotes' I/O times are dropped. Take a fault at 100, a last completion
  // at 80, remote I/O at 109 and a stall time of 30: at 110 this is a stall, which the 109 would
  // have hidden.
  if (engine != nullptr) {
    // Pieces fetched for writes that keep failing move nothing forward.
    progress = Repository_GetLocalFault(self, nullptr) != nullptr ? LastCompletion(engine)
                                                               : std::max(progress, LastCompletion(engine));
  } else if (self->lock.waiting) {
    // Another program runs on this content: its own stall test answers for
    // it, and this run has nothing to fetch until it ends.
    progress = now;
  } else if ((self->state_flags & machines) == 0) {
    // No engine, no wait for the lock and no machine: progress times mean nothing here, so the
    // policy decides by local_ready and the last error.
    inputs.idle = true;
  } else {
    // A machine works without an engine, so I/O on the local and pending storages counts as
    // progress beside that of the remotes.
    progress = std::max({progress, Storage_GetIOTime(&self->local), Storage_GetIOTime(&self->pending)});
  }
  inputs.progress_time = progress;
  return RepositoryPolicy_TestStall(&self->errors, inputs);
}
