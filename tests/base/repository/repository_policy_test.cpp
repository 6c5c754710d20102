/*
 * Checks how a failed request is turned into an answer: reset, retry or ignore, a time to resume
 * and a line for the log. The report tests pass an error record, a seeded random source, the
 * error, its retry count and a fixed clock to the policy, then compare the answer and what the
 * record kept. A general table comes first; the catalog, engine and configuration reports add
 * their own rules to it. The stall test reads the same record, so a recorded error code can decide
 * whether a repository counts as stalled.
 */
#include "base/repository/repository-policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/platform-error.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

// The clock is an argument of the policy, so a fixed value makes each delay simply resume_time
// minus kNow.
constexpr double kNow = 1000;
constexpr int kGet = 1, kPut = 3, kDelete = 4;
// Operating system errors travel in code_ex as errno plus a base, which keeps them apart from
// other extended codes. The log lines below show the sum: ENOSPC is 28 on Linux and is printed as
// 100028, EACCES is 13 and becomes 100013.
constexpr int kMissing = kPlatformErrnoBase + ENOENT;
constexpr int kLocked = kPlatformErrnoBase + EDEADLK;
constexpr int kFull = kPlatformErrnoBase + ENOSPC;
constexpr int kDenied = kPlatformErrnoBase + EACCES;

// One expected decision: the error and its retry count go in, the response and the delay window
// come out. The responses are 3 for reset, 4 for retry and 5 for ignore.
struct PolicyRow {
  int source, type, code, code_ex, retries;
  bool local_missing;
  int response;
  // The delay window in seconds (the random part included).
  double min_delay, max_delay;
};

// The same code can get different answers depending on where it happened. A 404 on a GET resets
// with back-off for source 1, but is ignored for source 8. The back-off stops growing at 120
// seconds: retry counts 4 and 9 both give 120 to 134.
TEST(RepositoryPolicyTest, AnswersBySourceTypeAndCode) {
  const PolicyRow rows[] = {
      // Back-off: 0, 15, 30, 60, 120 seconds plus 0..14.
      {1, kGet, 404, 0, 0, false, 3, 0, 0},
      {1, kGet, 404, 0, 1, false, 3, 15, 29},
      {2, kGet, 500, 0, 2, false, 3, 30, 44},
      {4, kGet, 994, 7, 3, false, 3, 60, 74},
      {6, kGet, 404, 0, 4, false, 3, 120, 134},
      {9, 5, 986, 0, 9, false, 3, 120, 134},
      {0, kGet, 404, 0, 1, false, 3, 15, 29},
      // Refused authentication, certificate problems, storage 9: 30 s on.
      {5, kGet, 972, 0, 0, false, 3, 30, 44},
      {8, kPut, 994, 58, 5, false, 3, 30, 44},
      {6, kGet, 989, 9, 0, false, 3, 30, 44},
      // Local metafile: only a file that is not there means nothing installed.
      {3, kGet, 994, 37, 0, true, 5, 0, 0},
      {3, kGet, 994, 37, 0, false, 3, 5, 5},
      {3, kGet, 964, kLocked, 2, false, 3, 5, 5},
      {3, kGet, 987, 3, 0, false, 3, 5, 5},
      {3, kGet, 976, 0, 0, false, 3, 5, 5},
      {3, kDelete, 964, kDenied, 3, false, 4, 5, 5},
      {3, kDelete, 404, 0, 0, false, 5, 0, 0},
      // Local storage.
      {5, kGet, 964, kMissing, 0, false, 5, 0, 0},
      {5, kGet, 964, kFull, 0, false, 4, 5, 5},
      {5, kPut, 964, kMissing, 0, false, 4, 5, 5},
      {5, kGet, 960, 0, 1, false, 3, 15, 29},
      {5, kGet, 962, 0, 0, false, 5, 0, 0},
      {5, kGet, 979, 0, 4, false, 5, 0, 0},
      {5, kPut, 979, 0, 0, false, 4, 5, 5},
      {5, kDelete, 964, kDenied, 7, false, 4, 5, 5},
      {5, kDelete, 501, 0, 7, false, 5, 0, 0},
      // Delta.
      {7, kDelete, 404, 0, 0, false, 4, 5, 5},
      {7, kGet, 404, 0, 2, false, 3, 30, 44},
      // Pending storage.
      {8, kGet, 404, 0, 3, false, 5, 0, 0},
      {8, kPut, 964, kFull, 0, false, 5, 0, 0},
      {8, kPut, 964, kLocked, 0, false, 5, 0, 0},
      {8, kPut, 964, kDenied, 0, false, 4, 5, 5},
      {8, kDelete, 501, 0, 9, false, 5, 0, 0},
      {8, kDelete, 964, kDenied, 0, false, 4, 5, 5},
  };
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "source " << row.source << " type " << row.type << " code " << row.code << "/"
                                    << row.code_ex << " retries " << row.retries);
    // Several seeds, so the whole random window is seen.
    for (uint64_t seed = 0; seed < 40; ++seed) {
      // A fresh record for each seed, so the count afterwards is exactly 0 or 1 and tells whether
      // this one report was counted.
      RepositoryErrorRecord record;
      RepositoryRandom random;
      RepositoryRandom_SetSeed(&random, seed);
      const RepositoryError error{row.source, 7, row.type, row.code, row.code_ex};
      const RepositoryAnswer answer =
          RepositoryPolicy_Report(&record, &random, error, row.retries, kNow, {.local_missing = row.local_missing});
      ASSERT_EQ(answer.response, row.response);
      // Where both bounds are equal, as in 5 and 5, the row also states that no random part is
      // added. A window such as 15 to 29 is the 15 second step plus 0 to 14.
      ASSERT_GE(answer.resume_time - kNow, row.min_delay);
      ASSERT_LE(answer.resume_time - kNow, row.max_delay);
      // An ignored error must leave no trace: the count stays 0 and the last error keeps its
      // zeros. Otherwise an expected miss could later be taken for a real failure.
      const bool counted = row.response != kRepositoryResponseIgnore;
      ASSERT_EQ(answer.counted, counted);
      ASSERT_EQ(record.count, counted ? 1 : 0);
      ASSERT_EQ(record.last.code, counted ? row.code : 0);
      ASSERT_EQ(record.last.source, counted ? row.source : 0);
    }
  }
}

// The question is whether the file is known to be absent, not whether it can be opened. An
// installation taken for missing only because its folder is unreadable would be handled as not
// installed.
TEST(RepositoryPolicyTest, OnlyAnAbsentFileIsMissing) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "meta.json", "{}"));
  // Created with full owner rights so the file can be put inside; the rights are taken away only
  // for the one check.
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0700), 0);
  ASSERT_TRUE(test::WriteFile(dir / "locked/meta.json", "{}"));
  EXPECT_FALSE(RepositoryPolicy_IsFileMissing((dir / "meta.json").c_str()));
  EXPECT_TRUE(RepositoryPolicy_IsFileMissing((dir / "none.json").c_str()));
  // The path runs through a regular file, so nothing can exist there. That counts as missing as
  // well, although the system reports it with an error other than ENOENT.
  EXPECT_TRUE(RepositoryPolicy_IsFileMissing((dir / "meta.json/x").c_str()));
  // A folder that cannot be searched may hold an installation (root reads
  // through any mode, so the case needs another user).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    EXPECT_FALSE(RepositoryPolicy_IsFileMissing((dir / "locked/meta.json").c_str()));
    // The rights are given back so that the temporary directory can be emptied and removed
    // afterwards.
    chmod((dir / "locked").c_str(), 0700);
  }
}

TEST(RepositoryPolicyTest, ErrorLines) {
  // Count is the retry count plus one, so two retries print as Count(3), and the delay is printed
  // with two decimals. The closing text depends on the code: for 994 it describes the transfer
  // error in code_ex, for 964 the system error.
  const struct {
    RepositoryError error;
    int retries, response;
    double delay;
    const char* line;
  } rows[] = {
      {{1, -1, 1, 404, 0}, 0, 3, 0,
       "Error: Source(Alias:1) Index(-1) Count(1) Type (GET:1) Code(404) CodeEx(0) Response(Reset: 3) Retry(0.00) - "
       "Object not found"},
      {{6, 12, 1, 994, 28}, 2, 3, 63.5,
       "Error: Source(StorageRemote:6) Index(12) Count(3) Type (GET:1) Code(994) CodeEx(28) Response(Reset: 3) "
       "Retry(63.50) - Timeout was reached"},
      {{5, 3, 3, 964, kFull}, 0, 4, 5,
       "Error: Source(StorageLocal:5) Index(3) Count(1) Type (PUT:3) Code(964) CodeEx(100028) Response(Retry: 4) "
       "Retry(5.00) - NotEnoughSpace"},
      {{9, -1, 5, 986, 0}, 0, 3, 0,
       "Error: Source(Config:9) Index(-1) Count(1) Type (HEAD:5) Code(986) CodeEx(0) Response(Reset: 3) Retry(0.00) - "
       "Header corrupt"},
      {{8, 0, 4, 961, 0}, 0, 5, 0,
       "Error: Source(StoragePending:8) Index(0) Count(1) Type (DELETE:4) Code(961) CodeEx(0) Response(Ignore: 5) "
       "Retry(0.00) - Unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RepositoryPolicy_FormatLine(row.error, row.retries, row.response, row.delay), row.line);
  }
  // The line a report logs carries the delay it chose.
  RepositoryErrorRecord record;
  RepositoryRandom random;
  RepositoryRandom_SetSeed(&random, 3);
  // A refused read in local storage has a fixed delay of 5 seconds with no random part, so the
  // whole line can be compared. The last argument is left out here and takes its default.
  const RepositoryAnswer answer = RepositoryPolicy_Report(&record, &random, {5, 2, 1, 964, kDenied}, 0, kNow);
  EXPECT_EQ(answer.line,
            "Error: Source(StorageLocal:5) Index(2) Count(1) Type (GET:1) Code(964) CodeEx(100013) Response(Retry: 4) "
            "Retry(5.00) - AccessDenied");
}

TEST(RepositoryPolicyTest, MissingTwoVersionCatalogIsIgnoredOnce) {
  RepositoryErrorRecord record;
  RepositoryRandom random;
  RepositoryRandom_SetSeed(&random, 1);
  // Three ways to say that a file is not there: an HTTP 404, a transfer that could not read a
  // local file, and ENOENT from the file system.
  const struct {
    int code, code_ex;
  } missing[] = {{404, 0}, {994, 37}, {964, kMissing}};
  for (const auto& row : missing) {
    // The flag goes in as true while the two-version catalog is being asked for. The policy sets
    // it to false when that catalog is missing, so the next request goes for the plain one, at
    // once and without counting an error.
    bool update_path = true;
    const RepositoryAnswer answer =
        RepositoryPolicy_ReportCatalog(&record, &random, row.code, row.code_ex, 0, kNow, &update_path);
    EXPECT_EQ(answer.response, kRepositoryResponseIgnore) << row.code;
    EXPECT_DOUBLE_EQ(answer.resume_time, kNow);
    EXPECT_FALSE(update_path);
  }
  EXPECT_EQ(record.count, 0);
  // The plain catalog missing, or the two-version one failing otherwise:
  // source 2 with back-off.
  bool update_path = false;
  // With the flag already false there is nothing left to fall back on, so the same 404 is now an
  // ordinary error: one retry means a wait of at least 15 seconds.
  RepositoryAnswer answer = RepositoryPolicy_ReportCatalog(&record, &random, 404, 0, 1, kNow, &update_path);
  EXPECT_EQ(answer.response, kRepositoryResponseReset);
  EXPECT_GE(answer.resume_time, kNow + 15);
  update_path = true;
  answer = RepositoryPolicy_ReportCatalog(&record, &random, 500, 0, 0, kNow, &update_path);
  EXPECT_EQ(answer.response, kRepositoryResponseReset);
  // A 500 does not say that the two-version catalog is absent, so the flag stays set and the same
  // document is tried again.
  EXPECT_TRUE(update_path);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.last.source, kRepositorySourceCatalog);
  EXPECT_EQ(record.last.code, 500);
}

// The engine reports an origin from 0 to 3, which the policy turns into a source: 0 is the remote
// storage, 1 the local, 2 the pending and 3 the delta storage. The source inside the error passed
// in is 0 and gets replaced. The two flags at the end tell whether a piece failed and whether the
// request used VCDIFF.
TEST(RepositoryPolicyTest, EngineErrors) {
  RepositoryRandom random;
  RepositoryRandom_SetSeed(&random, 5);
  {
    // A piece refused three times in a row without VCDIFF: 0 s, 15..29 s,
    // 30..44 s, each time back to the queue.
    RepositoryErrorRecord record;
    const double windows[][2] = {{0, 0}, {15, 29}, {30, 44}};
    for (int retries = 0; retries < 3; ++retries) {
      const RepositoryEngineAnswer engine =
          RepositoryPolicy_ReportEngine(&record, &random, 0, {0, 4, 1, 404, 0}, retries, kNow, true, false);
      EXPECT_EQ(engine.answer.response, kRepositoryResponseReset);
      EXPECT_GE(engine.answer.resume_time - kNow, windows[retries][0]);
      EXPECT_LE(engine.answer.resume_time - kNow, windows[retries][1]);
      EXPECT_TRUE(engine.clear_delta_cache);
      EXPECT_FALSE(engine.disable_vcdiff);
    }
    EXPECT_EQ(record.count, 3);
    EXPECT_EQ(record.last.source, kRepositorySourceStorageRemote);
  }
  {
    // A time-out waits 60..74 s whatever the count, also for a VCDIFF request.
    for (int retries : {0, 6}) {
      RepositoryErrorRecord record;
      const RepositoryEngineAnswer engine =
          RepositoryPolicy_ReportEngine(&record, &random, 0, {0, 1, 1, 994, 28}, retries, kNow, true, true);
      EXPECT_EQ(engine.answer.response, kRepositoryResponseReset);
      EXPECT_GE(engine.answer.resume_time - kNow, 60);
      EXPECT_LE(engine.answer.resume_time - kNow, 74);
      EXPECT_FALSE(engine.disable_vcdiff);
    }
  }
  {
    // A delta piece failing once: VCDIFF off for the request, fetched again
    // at once.
    RepositoryErrorRecord record;
    // The general delta rules give way here: the piece can be had without VCDIFF, so it is fetched
    // again with no delay. The failure is still recorded, in its own counter and as the last
    // error.
    const RepositoryEngineAnswer engine =
        RepositoryPolicy_ReportEngine(&record, &random, 3, {0, 9, 1, 988, 0}, 0, kNow, true, true);
    EXPECT_EQ(engine.answer.response, kRepositoryResponseReset);
    EXPECT_DOUBLE_EQ(engine.answer.resume_time, kNow);
    EXPECT_TRUE(engine.disable_vcdiff);
    // The number in the line is the index of the failed piece, 9 in this error.
    EXPECT_EQ(engine.vcdiff_line, "Disabling vcdiff (9)");
    EXPECT_EQ(record.delta_failures, 1);
    EXPECT_EQ(record.last.source, kRepositorySourceStorageDelta);
  }
  {
    // A full disk keeps VCDIFF; a file completion keeps the answer.
    RepositoryErrorRecord record;
    // Lack of space has nothing to do with the delta data, so turning VCDIFF off would not help.
    // The answer is the usual retry for local storage.
    RepositoryEngineAnswer engine =
        RepositoryPolicy_ReportEngine(&record, &random, 1, {0, 2, 3, 964, kFull}, 0, kNow, true, true);
    EXPECT_FALSE(engine.disable_vcdiff);
    EXPECT_EQ(engine.answer.response, kRepositoryResponseRetry);
    // This is the time-out that makes a piece wait at least 60 seconds. Reported for a file
    // completion, it resumes at once by the ordinary back-off for retry count 0, and VCDIFF
    // failures are not counted.
    engine = RepositoryPolicy_ReportEngine(&record, &random, 0, {0, -1, 3, 994, 28}, 0, kNow, false, true);
    EXPECT_EQ(engine.answer.response, kRepositoryResponseReset);
    EXPECT_DOUBLE_EQ(engine.answer.resume_time, kNow);
    EXPECT_TRUE(engine.clear_delta_cache);
    EXPECT_EQ(record.delta_failures, 0);
  }
  {
    // Ignored failures give back the count their storage took.
    const struct {
      // `decrement` is the source whose count is to be given back, or 0 for none. Origin 1 gives 5
      // and origin 2 gives 8, while the remote 404 is a reset and gives nothing back.
      int origin, type, code, code_ex, decrement;
    } rows[] = {{1, 1, 964, kMissing, 5}, {1, 1, 979, 0, 5}, {2, 1, 404, 0, 8}, {0, 1, 404, 0, 0}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.origin);
      RepositoryErrorRecord record;
      const RepositoryEngineAnswer engine = RepositoryPolicy_ReportEngine(
          &record, &random, row.origin, {0, 0, row.type, row.code, row.code_ex}, 0, kNow, true, false);
      EXPECT_EQ(engine.decrement_source, row.decrement);
      // The delta cache is cleared only in the row that is not ignored; an ignored miss leaves it
      // as it is.
      EXPECT_EQ(engine.clear_delta_cache, row.decrement == 0);
    }
  }
}

TEST(RepositoryPolicyTest, ConfigurationErrorStallsAndResets) {
  RepositoryErrorRecord record;
  RepositoryPolicy_ReportConfig(&record);
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(record.last.source, kRepositorySourceConfig);
  EXPECT_EQ(record.last.index, -1);
  EXPECT_EQ(record.last.type, kRepositoryTypeConfig);
  EXPECT_EQ(record.last.code, 986);
  EXPECT_EQ(record.last.code_ex, 0);
  // Stalled whatever the progress.
  EXPECT_TRUE(RepositoryPolicy_TestStall(&record, {.now = 10, .stall_time = 60, .progress_time = 10}));
  RepositoryErrorRecord_Reset(&record);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.last.source, 0);
  EXPECT_EQ(record.last.code, 0);
  EXPECT_EQ(record.last.index, 0);
}

// The limit is inclusive: 100 minus 70 is 30 and stalls, 100 minus 71 is 29 and does not. An idle
// repository stalls only if an error code is recorded, and not even then when the local side is
// ready.
TEST(RepositoryPolicyTest, StallTest) {
  const struct {
    RepositoryStallInputs inputs;
    int recorded_code;
    bool stalled;
    int code_after;
  } rows[] = {
      {{.now = 100, .stall_time = 30, .progress_time = 70}, 0, true, 961},
      {{.now = 100, .stall_time = 30, .progress_time = 71}, 0, false, 0},
      {{.now = 100, .stall_time = 30, .progress_time = -5}, 0, true, 961},
      {{.now = 100, .stall_time = 30, .progress_time = 10}, 404, true, 404},
      {{.now = 100, .stall_time = 30, .idle = true}, 0, false, 0},
      {{.now = 100, .stall_time = 30, .idle = true}, 404, true, 404},
      {{.now = 100, .stall_time = 30, .idle = true, .local_ready = true}, 404, false, 404},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.inputs.progress_time << " idle " << row.inputs.idle);
    RepositoryErrorRecord record;
    // Only the code is set, as if an earlier error had been recorded. A stall fills in 961 when
    // there is none and keeps an existing code such as 404, so the original cause is not lost.
    // Neither raises the count.
    record.last.code = row.recorded_code;
    EXPECT_EQ(RepositoryPolicy_TestStall(&record, row.inputs), row.stalled);
    EXPECT_EQ(record.last.code, row.code_after);
    EXPECT_EQ(record.count, 0);
    if (row.code_after == 961) {
      EXPECT_EQ(record.last.source, kRepositorySourceStorageRemote);
    }
  }
}

// Two sources with the same seed are drawn in turn. If they shared hidden state, each draw would
// disturb the other and the sequences would part.
TEST(RepositoryPolicyTest, RandomSourcesArePerRepository) {
  RepositoryRandom a, b;
  RepositoryRandom_SetSeed(&a, 42);
  RepositoryRandom_SetSeed(&b, 42);
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    const int value = RepositoryRandom_Next(&a);
    ASSERT_EQ(value, RepositoryRandom_Next(&b));
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 14);
    seen.insert(value);
  }
  // All 15 values from 0 to 14 must turn up within 300 draws, which is what spreads a back-off
  // step over its full window.
  EXPECT_EQ(seen.size(), 15u);
  // System seeds differ between repositories.
  RepositoryRandom_Seed(&a);
  RepositoryRandom_Seed(&b);
  EXPECT_NE(a.state, b.state);
}

// Origins 0 to 3 are the valid ones, so -1 and 4 are the nearest values outside on either side.
// The parentheses are escaped because the expected message is a regular expression.
TEST(RepositoryPolicyDeathTest, OriginOutsideTheEngines) {
  test::ExpectDeaths({{[] { RepositoryPolicy_SourceOfOrigin(4); }, "Invalid error source \\(4\\)"},
                      {[] { RepositoryPolicy_SourceOfOrigin(-1); }, "Invalid error source \\(-1\\)"}});
}

}  // namespace
