// The repository's error answers, error lines and stall test.
#include "base/repository/repository-policy.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>

#include "base/metafile/catalog.h"
#include "core/core.h"
#include "core/platform/platform-error.h"
#include "core/runtime/memory.h"
#include "core/text/str-printf.h"
#include "core/web/webget-errors.h"

namespace {

// Indexed by the RepositorySource value, so the order must match the enum from 0 to 9.
constexpr const char* kSources[] = {"Unknown",       "Alias",         "Catalog",       "MetaFileLocal", "MetaFileRemote",
                                    "StorageLocal",  "StorageRemote", "StorageDelta",  "StoragePending", "Config"};

// HTTP status of a storage that cannot do the operation (an HTTP source
// asked to delete).
constexpr int kHttpNotImplemented = 501;

// The code is tested first because code_ex is a system error only with kWebGetErrorOS; with a
// network error it is a curl code.
bool LockedOrFull(int code, int code_ex) {
  return code == kWebGetErrorOS && (Platform_ErrorLocked(code_ex) || Platform_ErrorNotEnoughSpace(code_ex));
}

// The delay is in seconds from now; Finish turns it into a resume time.
struct Decision {
  int response;
  double delay;
};

// Steps 1 and 2: the response and the delay for a source.
Decision Decide(const RepositoryError& error, int retry_count, int r, const RepositoryErrorFacts& facts) {
  const int code = error.code;
  const int ex = error.code_ex;
  // A first failure gets neither back-off nor random part, so b is 0. With retry_count 2 and r = 7
  // it is 30 + 7 = 37.
  const double b = RepositoryPolicy_BackOff(retry_count) + (retry_count > 0 ? r : 0);
  // These cases come before the switch, so they override every source's own rule, even one that
  // would ignore the error. The wait is 30 to 44 seconds from the first failure on.
  if (code == kWebGetErrorAuthRequestCancel || (code == kWebGetErrorNetwork && ex == CURLE_SSL_CERTPROBLEM) ||
      (code == kWebGetErrorStorage && ex == 9))
    return {kRepositoryResponseReset, 30.0 + r};
  switch (error.source) {
    case kRepositorySourceMetaFileLocal:
      if (error.type == kWebGetRequestGet) {
        // Only a file that is not there means nothing is installed; an
        // unreadable one must not make the refresh install over it.
        if (facts.local_missing) return {kRepositoryResponseIgnore, 0};
        return {kRepositoryResponseReset, 5};
      }
      // Other failed erasures, and failed saves, of the local metafile fall through to Ignore.
      if (error.type == kWebGetRequestDelete && code == kWebGetErrorOS) return {kRepositoryResponseRetry, 5};
      return {kRepositoryResponseIgnore, 0};
    case kRepositorySourceStorageLocal:
      if (error.type == kWebGetRequestDelete && code == kHttpNotImplemented) return {kRepositoryResponseIgnore, 0};
      if (code == kWebGetErrorOS) {
        // A missing file on a read is Ignore, but an error that also counts as locked or full goes
        // on to the Retry below, as it may pass.
        if (error.type == kWebGetRequestGet && Platform_ErrorMissing(ex) && !LockedOrFull(code, ex))
          return {kRepositoryResponseIgnore, 0};
        return {kRepositoryResponseRetry, 5};
      }
      if (code == kWebGetErrorCompression) return {kRepositoryResponseReset, b};
      // Only reads are ignored here. A write with the same codes reaches the Retry after 5
      // seconds.
      if (error.type == kWebGetRequestGet && (code == kWebGetErrorUnderflow || code == kWebGetErrorHashFailure))
        return {kRepositoryResponseIgnore, 0};
      return {kRepositoryResponseRetry, 5};
    case kRepositorySourceStorageDelta:
      if (error.type == kWebGetRequestDelete) return {kRepositoryResponseRetry, 5};
      return {kRepositoryResponseReset, b};
    case kRepositorySourceStoragePending:
      // For the pending storage a locked file or a full disk is ignored for writes and erasures
      // too, so this test must stand before the Retry below.
      if (error.type == kWebGetRequestGet || LockedOrFull(code, ex)) return {kRepositoryResponseIgnore, 0};
      if (error.type == kWebGetRequestDelete && code == kHttpNotImplemented) return {kRepositoryResponseIgnore, 0};
      return {kRepositoryResponseRetry, 5};
    default:
      // The alias, the catalog, the remote metafile and the remote storage end here: the first
      // failure starts again at once, later ones after the growing back-off.
      return {kRepositoryResponseReset, b};
  }
}

// Turns a decision into the answer. Ignore returns before the record is touched. Otherwise a delay
// of 37 at now = 1000 gives a resume time of 1037, and this error replaces the last one.
RepositoryAnswer Finish(RepositoryErrorRecord* record, const RepositoryError& error, int retry_count, double now,
                        Decision decision) {
  RepositoryAnswer answer;
  answer.response = decision.response;
  if (decision.response == kRepositoryResponseIgnore) {
    answer.resume_time = now;
    answer.line = RepositoryPolicy_FormatLine(error, retry_count, decision.response, 0);
    return answer;
  }
  answer.resume_time = now + decision.delay;
  answer.counted = true;
  record->count += 1;
  record->last = error;
  answer.line = RepositoryPolicy_FormatLine(error, retry_count, decision.response, decision.delay);
  return answer;
}

// The SplitMix64 generator. The state moves by a fixed odd step before it is mixed, so a state of
// 0 works like any other, and the unsigned arithmetic may wrap.
uint64_t SplitMix(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

const char* RepositorySource_GetName(int source) {
  return source >= 0 && source < int(std::size(kSources)) ? kSources[source] : "Unknown";
}

// The error line of a failure that ends the run passes 0, which gives "Unknown".
const char* RepositoryResponse_GetName(int response) {
  switch (response) {
    case kRepositoryResponseReset:
      return "Reset";
    case kRepositoryResponseRetry:
      return "Retry";
    case kRepositoryResponseIgnore:
      return "Ignore";
    default:
      return "Unknown";
  }
}

// Assigning a fresh record clears delta_failures as well as the count and the last error.
void RepositoryErrorRecord_Reset(RepositoryErrorRecord* record) {
  CHECK_POINTER(record);
  *record = RepositoryErrorRecord();
}

void RepositoryRandom_Seed(RepositoryRandom* random) {
  CHECK_POINTER(random);
  uint64_t seed = 0;
  Memory_CryptFill(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
  random->state = seed;
}

// The same seed gives the same sequence of random parts.
void RepositoryRandom_SetSeed(RepositoryRandom* random, uint64_t seed) {
  CHECK_POINTER(random);
  random->state = seed;
}

int RepositoryRandom_Next(RepositoryRandom* random) {
  CHECK_POINTER(random);
  // The remainder is taken on the unsigned value before the cast, so the result cannot be
  // negative.
  return int(SplitMix(&random->state) % 15);
}

bool RepositoryPolicy_IsFileMissing(const char* path) {
  CHECK_POINTER(path);
  struct stat status {};
  // lstat looks at a link itself, so a link whose target is gone still counts as present.
  if (lstat(path, &status) == 0) return false;
  // ENOTDIR means that a part of the path is not a folder, so nothing can lie below it.
  return errno == ENOENT || errno == ENOTDIR;
}

double RepositoryPolicy_BackOff(int retry_count) {
  if (retry_count <= 0) return 0;
  if (retry_count == 1) return 15;
  if (retry_count == 2) return 30;
  if (retry_count == 3) return 60;
  return 120;
}

RepositoryAnswer RepositoryPolicy_Report(RepositoryErrorRecord* record, RepositoryRandom* random,
                                         const RepositoryError& error, int retry_count, double now,
                                         const RepositoryErrorFacts& facts) {
  CHECK_POINTER(record);
  // Drawn for each report, even when the decision does not use it, so every call moves the
  // sequence on by one.
  const int r = RepositoryRandom_Next(random);
  return Finish(record, error, retry_count, now, Decide(error, retry_count, r, facts));
}

RepositoryAnswer RepositoryPolicy_ReportCatalog(RepositoryErrorRecord* record, RepositoryRandom* random, int code,
                                                int code_ex, int retry_count, double now, bool* update_path) {
  CHECK_POINTER(update_path);
  const RepositoryError error{kRepositorySourceCatalog, -1, kWebGetRequestGet, code, code_ex};
  // The flag is cleared with the first missing document, so a later one no longer matches and
  // takes the normal back-off as an error of the catalog.
  if (*update_path && Catalog_IsMissingDocument(code, code_ex)) {
    *update_path = false;
    return Finish(record, error, retry_count, now, {kRepositoryResponseIgnore, 0});
  }
  return RepositoryPolicy_Report(record, random, error, retry_count, now);
}

int RepositoryPolicy_SourceOfOrigin(int origin) {
  // The position is the origin, so the order of the entries is the mapping itself.
  static constexpr int kOriginSources[] = {kRepositorySourceStorageRemote, kRepositorySourceStorageLocal,
                                           kRepositorySourceStoragePending, kRepositorySourceStorageDelta};
  CHECK_ASSERT(origin >= 0 && origin < int(std::size(kOriginSources)), "Invalid error source (%d)", origin);
  return kOriginSources[origin];
}

// The general answer comes first and has already updated the record. The cases after it change
// only the response and resume time, so an error is counted once even when its answer is replaced.
RepositoryEngineAnswer RepositoryPolicy_ReportEngine(RepositoryErrorRecord* record, RepositoryRandom* random,
                                                     int origin, const RepositoryError& reported, int retry_count,
                                                     double now, bool has_request, bool allows_vcdiff) {
  RepositoryError error = reported;
  error.source = RepositoryPolicy_SourceOfOrigin(origin);
  RepositoryEngineAnswer result;
  result.answer = RepositoryPolicy_Report(record, random, error, retry_count, now);
  // An ignored error leaves the delta cache and VCDIFF alone. Errors of the delta source are taken
  // back from the pending storage, as the decrement knows only the local and pending ones.
  if (result.answer.response == kRepositoryResponseIgnore) {
    if (error.source == kRepositorySourceStorageLocal) result.decrement_source = kRepositorySourceStorageLocal;
    if (error.source == kRepositorySourceStorageDelta || error.source == kRepositorySourceStoragePending)
      result.decrement_source = kRepositorySourceStoragePending;
    return result;
  }
  // Set for every counted error, also for a file completion that has no request.
  result.clear_delta_cache = true;
  if (!has_request) return result;
  // Tested before VCDIFF, so a request that timed out keeps VCDIFF. The random part is a second
  // draw: with now = 1000 and a draw of 8 it resumes at 1068.
  if (error.code == kWebGetErrorNetwork && error.code_ex == CURLE_OPERATION_TIMEDOUT) {
    result.answer.response = kRepositoryResponseReset;
    result.answer.resume_time = now + 60 + RepositoryRandom_Next(random);
  } else if (allows_vcdiff && !LockedOrFull(error.code, error.code_ex)) {
    result.disable_vcdiff = true;
    result.vcdiff_line = String_Print("Disabling vcdiff (%d)", error.index);
    // Counted beside the error count, which the general answer has already raised.
    record->delta_failures += 1;
    result.answer.response = kRepositoryResponseReset;
    result.answer.resume_time = now;
  }
  return result;
}

void RepositoryPolicy_ReportConfig(RepositoryErrorRecord* record) {
  CHECK_POINTER(record);
  record->count += 1;
  // The code is not 0, so the stall test will not write its own error over this one.
  record->last = {kRepositorySourceConfig, -1, kRepositoryTypeConfig, kWebGetErrorHeaderCorrupt, 0};
}

void RepositoryPolicy_ReportFatal(RepositoryErrorRecord* record, const RepositoryError& error) {
  CHECK_POINTER(record);
  record->count += 1;
  record->last = error;
}

const char* RepositoryPolicy_LocalCause(int code, int code_ex) {
  if (code != kWebGetErrorOS) return nullptr;
  // System errors arrive in code_ex with kPlatformErrnoBase added, hence the sums below. Codes
  // that match no class still give "LocalError", so null means only that the code was not a system
  // error.
  if (Platform_ErrorNotEnoughSpace(code_ex)) return "NotEnoughSpace";
  if (code_ex == kPlatformErrnoBase + EROFS) return "ReadOnly";
  if (code_ex == kPlatformErrnoBase + ENOENT || code_ex == kPlatformErrnoBase + ENOTDIR) return "FolderMissing";
  if (code_ex == kPlatformErrnoBase + EACCES || code_ex == kPlatformErrnoBase + EPERM) return "PermissionDenied";
  return "LocalError";
}

// What code_ex means depends on the code: a curl result for a network error, a system error for
// kWebGetErrorOS. For other codes it is not used.
std::string RepositoryPolicy_ErrorText(int code, int code_ex) {
  if (code == kWebGetErrorNetwork) return curl_easy_strerror(CURLcode(code_ex));
  if (code == kWebGetErrorOS) return Platform_TranslateError(code_ex);
  const char* text = WebGet_TranslateHTTPCode(code);
  // The string_view compares the characters; comparing the two pointers would not.
  if (std::string_view(text) == "Unknown") return WebGet_TranslateError(code);
  return text;
}

// Count shows retry_count + 1, so a first failure reads Count(1). The temporary error text lives
// until the whole call ends, so its c_str() stays valid while the line is built.
std::string RepositoryPolicy_FormatLine(const RepositoryError& error, int retry_count, int response, double delay) {
  return String_Print(
      "Error: Source(%s:%d) Index(%d) Count(%d) Type (%s:%d) Code(%d) CodeEx(%d) Response(%s: %d) Retry(%.2f) - %s",
      RepositorySource_GetName(error.source), error.source, error.index, retry_count + 1,
      WebGet_TranslateRequestType(error.type), error.type, error.code, error.code_ex,
      RepositoryResponse_GetName(response), response, delay, RepositoryPolicy_ErrorText(error.code, error.code_ex).c_str());
}

bool RepositoryPolicy_TestStall(RepositoryErrorRecord* record, const RepositoryStallInputs& inputs) {
  CHECK_POINTER(record);
  bool stalled = false;
  // Tested first, so neither recent progress nor an idle state can hide a configuration error.
  if (record->last.source == kRepositorySourceConfig) {
    stalled = true;
  } else if (inputs.idle) {
    stalled = !inputs.local_ready && record->last.code != 0;
  } else {
    // A negative progress time counts as 0. With progress at 100 and a stall time of 30, the stall
    // begins at exactly 130.
    stalled = std::max(inputs.progress_time, 0.0) + inputs.stall_time <= inputs.now;
  }
  // An error already recorded stays, as it tells more than the stall does. The code written here
  // also stays in the record, so a later idle test without local_ready finds an error and stalls
  // too.
  if (stalled && record->last.code == 0)
    record->last = {kRepositorySourceStorageRemote, -1, kWebGetRequestGet, kRepositoryErrorStalled, 0};
  return stalled;
}
