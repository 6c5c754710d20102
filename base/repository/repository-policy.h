// The repository's answer to a failure. Every part of a repository that can
// fail (the alias, catalog and metafile loaders, the copy and apply engines,
// the cleanups, the metafile erase) reports to the repository, which answers
// with a response and a resume time, counts the error, keeps the last one
// and logs it with one fixed line. These functions are that policy; the
// repository owns the record and the random source and logs the lines.
//
// Responses: 3 "Reset" (put the work back, start it again after the resume
// time), 4 "Retry" (repeat the operation after the resume time), 5 "Ignore"
// (treat it as done: neither counted nor recorded, resume now).
// Back-off b for a retry count n: 0 for n = 0, else 15, 30, 60 seconds for
// n = 1, 2, 3 and 120 for more, plus a random 0..14 seconds.
//
// Times are seconds of the injected clock (Time_GetCurrent) passed as `now`.
// Not thread-safe: the owner thread answers all errors of its repository.
#pragma once

#include <cstdint>
#include <string>

enum RepositoryResponse : int {
  kRepositoryResponseReset = 3,
  kRepositoryResponseRetry = 4,
  kRepositoryResponseIgnore = 5,
};

enum RepositorySource : int {
  kRepositorySourceUnknown = 0,
  kRepositorySourceAlias = 1,
  kRepositorySourceCatalog = 2,
  kRepositorySourceMetaFileLocal = 3,
  kRepositorySourceMetaFileRemote = 4,
  kRepositorySourceStorageLocal = 5,
  kRepositorySourceStorageRemote = 6,
  kRepositorySourceStorageDelta = 7,
  kRepositorySourceStoragePending = 8,
  kRepositorySourceConfig = 9,
};

// Request types of errors (core/web/webget-errors.h): 1 GET (reads, loads),
// 3 PUT (writes, saves), 4 DELETE (erasures), 5 for configuration errors.
constexpr int kRepositoryTypeConfig = 5;
// The code a stall records (with source 6, type 1).
constexpr int kRepositoryErrorStalled = 961;

// "Unknown", "Alias", ... "Config"; "Unknown" outside 0..9.
const char* RepositorySource_GetName(int source);
// "Reset", "Retry", "Ignore"; "Unknown" for other values.
const char* RepositoryResponse_GetName(int response);

struct RepositoryError {
  int source = kRepositorySourceUnknown;
  int index = -1;
  int type = 0;
  int code = 0;
  int code_ex = 0;
};

// The repository's error record: cleared by Repository_Reset. Without an
// error the last one is all zero (index 0 too), as the repository reports it.
struct RepositoryErrorRecord {
  int count = 0;
  RepositoryError last{kRepositorySourceUnknown, 0, 0, 0, 0};
  int delta_failures = 0;
};

void RepositoryErrorRecord_Reset(RepositoryErrorRecord* record);

// The back-off's random source: one per repository, so that repositories
// never share a sequence (and tests can fix one).
struct RepositoryRandom {
  uint64_t state = 0;
};

// Seeds from the system's random source (getrandom).
void RepositoryRandom_Seed(RepositoryRandom* random);
void RepositoryRandom_SetSeed(RepositoryRandom* random, uint64_t seed);
// Uniform in 0..14.
int RepositoryRandom_Next(RepositoryRandom* random);

// The back-off b for a retry count, without the random part.
double RepositoryPolicy_BackOff(int retry_count);

// What one report came to.
struct RepositoryAnswer {
  int response = kRepositoryResponseIgnore;
  double resume_time = 0;
  // Counted in the record and kept as its last error.
  bool counted = false;
  // The error line; Ignore lines are verbose ones.
  std::string line;
};

// Extra facts a report may carry (the reporter classifies, the policy
// decides).
struct RepositoryErrorFacts {
  // Source 3, type 1: the metafile's path was checked and holds no file.
  bool local_missing = false;
};

// Whether the path holds nothing (checked on the path itself, not taken
// from a load's error: a file: load reports a missing and an unreadable file
// alike). False when the file exists or cannot be checked (a folder on the
// way that cannot be searched): then it may hold an installation.
bool RepositoryPolicy_IsFileMissing(const char* path);

// Answers one error (steps 1 and 2 of the policy, then 3 or 4): the
// response and resume time; Reset and Retry count it in the record (count
// + 1, last error) and log the line; Ignore leaves the record. The
// source-3 rule: a load (type 1) whose file is missing is Ignore (nothing
// installed); a locked file, or any other failed load, Reset at now + 5; an
// erase (type 4) with code 964 Retry at now + 5. A cleanup's erasure
// (type 4) that its storage cannot do (HTTP status 501) is Ignore.
RepositoryAnswer RepositoryPolicy_Report(RepositoryErrorRecord* record, RepositoryRandom* random,
                                         const RepositoryError& error, int retry_count, double now,
                                         const RepositoryErrorFacts& facts = {});

// A catalog failure: a missing document (Catalog_IsMissingDocument) while
// the update path is on is Ignore, *update_path goes off and the plain
// catalog is loaded next; anything else is answered as source 2.
RepositoryAnswer RepositoryPolicy_ReportCatalog(RepositoryErrorRecord* record, RepositoryRandom* random,
                                                int code, int code_ex, int retry_count, double now,
                                                bool* update_path);

// The copy engine's origins (0 remote, 1 local, 2 pending, 3 delta) as
// sources (6, 5, 8, 7); any other origin is fatal ("Invalid error source
// (%d)").
int RepositoryPolicy_SourceOfOrigin(int origin);

// A copy or apply engine error, after RepositoryPolicy_Report's answer:
// what the repository must also do.
struct RepositoryEngineAnswer {
  RepositoryAnswer answer;
  // Ignore: take back the error the storage counted (0 none, else the
  // source whose storage counted it: 5 local, 8 pending).
  int decrement_source = 0;
  // Clear the delta reader's cache.
  bool clear_delta_cache = false;
  // Forbid VCDIFF on the request (also counted in record->delta_failures);
  // "Disabling vcdiff (%d)" is in `vcdiff_line`.
  bool disable_vcdiff = false;
  std::string vcdiff_line;
};

// `has_request`: false for file completions; `allows_vcdiff`: the request
// may take VCDIFF pieces. A transfer time-out (994/28) is Reset at now + 60
// + r; a VCDIFF request (unless 964 with a locked file or a full disk) is
// Reset at now with VCDIFF forbidden.
RepositoryEngineAnswer RepositoryPolicy_ReportEngine(RepositoryErrorRecord* record, RepositoryRandom* random,
                                                     int origin, const RepositoryError& error, int retry_count,
                                                     double now, bool has_request, bool allows_vcdiff);

// A configuration error: count + 1, last error (9, -1, 5, 986, 0). The
// caller logs the message and stops the machines.
void RepositoryPolicy_ReportConfig(RepositoryErrorRecord* record);
// An error that ends the run (no response): count + 1, last error.
void RepositoryPolicy_ReportFatal(RepositoryErrorRecord* record, const RepositoryError& error);

// The fixed error line: "Error: Source(%s:%d) Index(%d) Count(%d) Type
// (%s:%d) Code(%d) CodeEx(%d) Response(%s: %d) Retry(%.2f) - %s".
std::string RepositoryPolicy_FormatLine(const RepositoryError& error, int retry_count, int response,
                                        double delay);
// The error's text: for 994 the transfer library's text of the extended
// code, for 964 the system's class of it, else the HTTP status text or,
// when that is "Unknown", the web error's name.
std::string RepositoryPolicy_ErrorText(int code, int code_ex);

// The cause of a local failure (964 with the system error) as a user can
// mend it: "NotEnoughSpace" (a full disk or quota), "ReadOnly" (a read-only
// file system), "FolderMissing" (the folder or one on its way is gone),
// "PermissionDenied", else "LocalError"; null for any other code.
const char* RepositoryPolicy_LocalCause(int code, int code_ex);

// Inputs of the stall test (taken in each pass while Active, once the
// stall time has passed since Active was set).
struct RepositoryStallInputs {
  double now = 0;
  double stall_time = 0;
  // The latest progress time (the repository picks it: the engines' last
  // completions and the storages' I/O times).
  double progress_time = 0;
  // No machine runs: then the state decides, not the progress time.
  bool idle = false;
  bool local_ready = false;
};

// Whether the repository stalls. A configuration error always stalls; an
// idle repository stalls only without REPOSITORY_STATEFLAG_LOCALREADY and
// with an error code recorded; otherwise when progress + stall time <= now.
// A stall without a recorded code records (6, -1, 1, 961, 0) uncounted.
bool RepositoryPolicy_TestStall(RepositoryErrorRecord* record, const RepositoryStallInputs& inputs);
