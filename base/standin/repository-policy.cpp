// Stand-in for the repository's error and retry policy.
#include "base/standin/repository-policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/repository/repository-internal.h"
#include "core/data/dictionary.h"
#include "core/core.h"
#include "core/platform/platform-error.h"
#include "core/runtime/time.h"
#include "core/web/webget-errors.h"

namespace {

const char* ResponseName(int response) {
  switch (response) {
    case kRepositoryResponseReset: return "Reset";
    case kRepositoryResponseRetry: return "Retry";
    default: return "Ignore";
  }
}

double Backoff(Repository* self, int retry_count) {
  static constexpr double kSteps[] = {0, 15, 30, 60, 120};
  // The count is clamped to the table: 0 waits nothing, 2 waits 30 seconds plus the random part,
  // and 7 waits like 4, 120 plus the random part.
  const double base = kSteps[std::min(std::max(retry_count, 0), 4)];
  return base + (retry_count > 0 ? Repository_Random15(self) : 0);
}

// Whether nothing is at the path; else the error of opening it.
bool MissingFile(const char* path, int* error) {
  struct stat info;
  // lstat does not follow links, so a link whose target is gone counts as present. The open below
  // then fails, and its error is reported instead of "missing".
  if (lstat(path, &info) != 0) {
    *error = errno;
    return errno == ENOENT || errno == ENOTDIR;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  *error = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  return false;
}

}  // namespace

int RepositoryPolicy_Answer(Repository* self, int source, int index, int retry_count, int type, int code, int code_ex,
                            double* resume_time) {
  const double now = Time_GetCurrent();
  const int r = Repository_Random15(self);
  // Reset after the back-off is the answer wherever no branch below says otherwise. Failures of
  // the remote storage, for example, get it unless they match the codes tested first.
  int response = kRepositoryResponseReset;
  double resume = now + Backoff(self, retry_count);
  // Tested before the source rules, so these codes wait 30 seconds plus the random part from
  // whatever source they come and however often they were retried.
  if (code == 972 || (code == 994 && code_ex == 58) || (code == 989 && code_ex == 9)) {
    resume = now + 30 + r;
  } else if (source == kRepositorySourceMetaFileLocal) {
    if (type == 1) {
      // Only a metafile that is not there means nothing is installed; one
      // that cannot be read is retried, so nothing is reinstalled or erased.
      const char* path = nullptr;
      // The path starts as null, so a configuration that gives none is treated like a missing
      // file.
      Dictionary_GetStringPtrByKey(self->config, "metafile", &path);
      int error = 0;
      if (path == nullptr || MissingFile(path, &error)) {
        response = kRepositoryResponseIgnore;
      } else {
        // The caller's code is replaced by the errno found here, so the record, the log line and
        // the choice of error text below all describe the failed open. The response stays Reset.
        code = 964;
        code_ex = error;
        resume = now + 5;
      }
    } else if (type == 4 && code == 964) {
      response = kRepositoryResponseRetry;
      resume = now + 5;
    } else {
      resume = now + 5;
    }
  } else if (source == kRepositorySourceStorageLocal) {
    // The order of these tests matters: a missing file on a read is ignored, while a locked file
    // or a full disk under the same code falls through to the Retry at the end.
    if (code == 964 && type == 1 && Platform_ErrorMissing(code_ex) && !Platform_ErrorLocked(code_ex) &&
        !Platform_ErrorNotEnoughSpace(code_ex)) {
      response = kRepositoryResponseIgnore;
    } else if (code == 960) {
      // Named only to keep it from the Retry below; the resume time stays the back-off computed at
      // the top.
      response = kRepositoryResponseReset;
    } else if (type == 1 && (code == 962 || code == 979)) {
      response = kRepositoryResponseIgnore;
    } else if (code == 501) {
      response = kRepositoryResponseIgnore;
    } else {
      response = kRepositoryResponseRetry;
      resume = now + 5;
    }
  } else if (source == kRepositorySourceStorageDelta) {
    // Other types keep the default, Reset after the back-off.
    if (type == 4) {
      response = kRepositoryResponseRetry;
      resume = now + 5;
    }
  } else if (source == kRepositorySourceStoragePending) {
    if (type == 1 || code == 501 || (code == 964 && (Platform_ErrorLocked(code_ex) || Platform_ErrorNotEnoughSpace(code_ex)))) {
      response = kRepositoryResponseIgnore;
    } else {
      response = kRepositoryResponseRetry;
      resume = now + 5;
    }
  }
  // An ignored failure has no wait, so the caller may go on at once and the log shows Retry(0.00).
  if (response == kRepositoryResponseIgnore) resume = now;
  *resume_time = resume;
  // Repository_StallTest reads this record later. An ignored failure must not enter it, or it
  // would pass for the cause of a stall.
  if (response != kRepositoryResponseIgnore) {
    ++self->error_count;
    self->last_source = source;
    self->last_index = index;
    self->last_type = type;
    self->last_code = code;
    self->last_code_ex = code_ex;
  }
  const char* text = code == 964 ? Platform_TranslateError(code_ex) : WebGet_TranslateError(code);
  const char* line = "Error: Source(%s:%d) Index(%d) Count(%d) Type (%s:%d) Code(%d) CodeEx(%d) Response(%s: %d) Retry(%.2f) - %s";
  if (response == kRepositoryResponseIgnore) {
    Repository_VerboseLog(self, line, Repository_TranslateSource(source), source, index, retry_count + 1,
                          WebGet_TranslateRequestType(type), type, code, code_ex, ResponseName(response), response,
                          resume - now, text);
  } else {
    Repository_Log(self, line, Repository_TranslateSource(source), source, index, retry_count + 1,
                   WebGet_TranslateRequestType(type), type, code, code_ex, ResponseName(response), response,
                   resume - now, text);
  }
  return response;
}

int RepositoryPolicy_AnswerCopy(Repository* self, StorageRequest* request, int origin, int32_t index,
                                int32_t error_count, int type, int code, int sub_code, double* resume_time) {
  // Indexed by the engine's origin number, so the order is fixed: origin 1 is the local storage, 3
  // the delta source.
  static constexpr int kOriginSources[] = {kRepositorySourceStorageRemote, kRepositorySourceStorageLocal,
                                           kRepositorySourceStoragePending, kRepositorySourceStorageDelta};
  if (origin < 0 || origin > 3) DEBUG_ABORT("Invalid error source (%d)", origin);
  const int source = kOriginSources[origin];
  int response = RepositoryPolicy_Answer(self, source, index, error_count, type, code, sub_code, resume_time);
  if (response == kRepositoryResponseIgnore) {
    // The failure was harmless, so it is taken back out of the storage's own error count. Delta
    // failures are taken from the pending storage's count.
    if (source == kRepositorySourceStorageLocal) Storage_DecrementErrorCount(&self->local);
    if (source == kRepositorySourceStorageDelta || source == kRepositorySourceStoragePending) {
      Storage_DecrementErrorCount(&self->pending);
    }
    return response;
  }
  // Done for every failure that is not ignored, so that the next attempt does not start from what
  // the delta cache held.
  StorageDelta_CacheClear(self->delta);
  if (request == nullptr) return response;
  const double now = Time_GetCurrent();
  // Comes before the vcdiff test, so this failure waits at least a minute without costing the
  // request its use of deltas.
  if (code == 994 && sub_code == 28) {
    *resume_time = now + 60 + Repository_Random15(self);
    return kRepositoryResponseReset;
  }
  // The first other failure of a request that allows deltas turns them off and restarts it at
  // once, replacing the answer and wait computed above. On its next failure the flag is already
  // false and that answer stands. A locked file or a full disk is left out, since fetching without
  // deltas would not cure it.
  if (StorageRequest_GetAllowVCDiff(request) &&
      !(code == 964 && (Platform_ErrorLocked(sub_code) || Platform_ErrorNotEnoughSpace(sub_code)))) {
    Repository_Log(self, "Disabling vcdiff (%d)", index);
    ++self->delta_failures;
    StorageRequest_SetAllowVCDiff(request, false);
    *resume_time = now;
    return kRepositoryResponseReset;
  }
  return response;
}

void RepositoryPolicy_ConfigError(Repository* self, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" because it may itself contain percent signs.
  Repository_Log(self, "%s", text);
  ++self->error_count;
  // This source makes Repository_StallTest report a stall without looking at transfer times.
  self->last_source = kRepositorySourceConfig;
  self->last_index = -1;
  self->last_type = 5;
  self->last_code = 986;
  self->last_code_ex = 0;
  Repository_SetRefresh(self, false);
  Repository_SetSync(self, false);
  Repository_SetErase(self, false);
  self->refresh.SetState(base::FiniteStateMachine::kNone);
  self->sync.SetState(base::FiniteStateMachine::kNone);
  self->erase.SetState(base::FiniteStateMachine::kNone);
}

bool Repository_StallTest(Repository* self, double now) {
  // Nothing is stalled before the repository has been active for stall_time. The negated
  // comparison also answers false when a time is not a number.
  if ((self->actions.load() & REPOSITORY_ACTIONFLAG_ACTIVE) == 0 || !(now - self->active_since >= self->stall_time)) {
    return false;
  }
  bool stalled = false;
  if (self->last_source == kRepositorySourceConfig) {
    stalled = true;
  } else {
    double t = 0;
    auto remotes = [&] {
      for (auto& remote : self->remotes) t = std::max(t, Storage_GetIOTime(remote.get()));
    };
    const uint32_t machines = REPOSITORY_STATEFLAG_SYNC | REPOSITORY_STATEFLAG_REFRESH | REPOSITORY_STATEFLAG_ERASE;
    // The copy engine is looked at first; the apply engine counts only while the copy engine is
    // not alive.
    StorageCopy* engine = StorageCopy_IsAlive(self->copy) ? self->copy
                          : StorageCopy_IsAlive(self->apply) ? self->apply
                                                             : nullptr;
    if (engine != nullptr) {
      // The latest sign of progress counts, whether a finished piece, a finished file or remote
      // traffic. With a stall_time of 300, a last piece at 1000 and remote traffic at 1100, the
      // stall begins at 1400.
      t = std::max({0.0, StorageCopy_GetLastPieceComplete(engine), StorageCopy_GetLastFileComplete(engine)});
      remotes();
      stalled = t + self->stall_time <= now;
    } else if ((self->state_flags & machines) == 0) {
      // With no machine running there is no progress to time: an unready local storage with a
      // recorded error is stalled at once.
      stalled = (self->state_flags & REPOSITORY_STATEFLAG_LOCALREADY) == 0 && self->last_code != 0;
    } else {
      t = std::max({0.0, Storage_GetIOTime(&self->local), Storage_GetIOTime(&self->pending)});
      remotes();
      stalled = t + self->stall_time <= now;
    }
  }
  // A stall without a recorded error gets one here, so whoever reads the record finds a cause. An
  // earlier error is kept, and error_count does not change.
  if (stalled && self->last_code == 0) {
    self->last_source = kRepositorySourceStorageRemote;
    self->last_index = -1;
    self->last_type = 1;
    self->last_code = 961;
    self->last_code_ex = 0;
  }
  return stalled;
}
