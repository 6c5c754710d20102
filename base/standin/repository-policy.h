// Stand-in for the repository's error and retry policy, until it exists:
// the answers of the repository's reporters, configuration errors and the
// stall record, with the back-off on a per-repository generator.
//
// Responses: 3 Reset, 4 Retry, 5 Ignore. Owner thread only.
#pragma once

#include <cstdint>

struct Repository;
struct StorageRequest;

constexpr int kRepositoryResponseReset = 3;
constexpr int kRepositoryResponseRetry = 4;
constexpr int kRepositoryResponseIgnore = 5;

// Answers one failure; sets *resume_time; counts, records and logs it
// unless the answer is Ignore.
int RepositoryPolicy_Answer(Repository* repository, int source, int index, int retry_count, int type, int code,
                            int code_ex, double* resume_time);
// The copy and apply engines' error callback (a StorageCopyErrorCallback
// with the repository as user).
int RepositoryPolicy_AnswerCopy(Repository* repository, StorageRequest* request, int origin, int32_t index,
                                int32_t error_count, int type, int code, int sub_code, double* resume_time);
// Logs the message, records source 9 / 986, clears Refresh, Sync and Erase
// and sends the three machines to no step.
void RepositoryPolicy_ConfigError(Repository* repository, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
