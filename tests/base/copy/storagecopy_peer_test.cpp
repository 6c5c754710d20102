// The storage copy engine against a scripted back end (each operation
// answered with a chosen code, at once or when the test releases it) over a
// producer metafile: the state table, error responses now and later, file
// completions behind their pieces, progress with nothing to do, shutdown.
#include "base/copy/storagecopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/copy/requestslots.h"
#include "core/data/dictionary.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/support/fake_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the scripted storages answer and what they were asked. The storage
// layer runs operations on its pool threads, several at once, so every
// record is taken under the lock.
struct Script {
  std::mutex lock;
  // Points at the fixture's own bundle_ member. Produce assigns a new bundle into that same
  // object, so the pointer taken in SetUp stays good.
  const test::producer::Bundle* bundle = nullptr;
  // Looked up with at(), so a storage that was not registered here before its first operation
  // throws instead of being logged under an empty name.
  std::map<const base::Storage*, std::string> names;
  // (storage name, operation, piece index) -> codes in turn (the last one
  // repeats); missing: 0.
  std::map<std::tuple<std::string, std::string, int>, std::vector<int>> codes;
  // How often each key was asked so far, which is the index of its next code. A test that reuses
  // the script must clear this along with the codes, or a sequence such as {404, 0} would start at
  // its second entry.
  std::map<std::tuple<std::string, std::string, int>, size_t> asked;
  // While set, Finish parks results instead of completing operations, which keeps requests in
  // flight for as long as a test needs.
  bool hold = false;
  // Parked operations with the code chosen for them. They still count as pending in their storage
  // until Release completes them.
  std::vector<std::pair<base::StorageOperation*, int>> held;
  // One line per question in the order asked, not the order completed: "remote:get 0" for a piece,
  // "local:complete d/one" for a file, where the index is -1 and is left out.
  std::vector<std::string> log;
  // Files the destination completed in its batches.
  std::set<std::string> completed;

  // For callers that do not hold the lock. The mutex is not recursive, so code already inside it
  // must use AnswerLocked.
  int Answer(const base::Storage* storage, const std::string& operation, int index) {
    std::lock_guard<std::mutex> guard(lock);
    return AnswerLocked(names.at(storage), operation, index);
  }
  // The caller holds the lock. The question is logged and counted even when no code is scripted
  // for it, so the log also shows the operations that simply succeed.
  int AnswerLocked(const std::string& name, const std::string& operation, int index) {
    log.push_back(name + ":" + operation + (index >= 0 ? " " + std::to_string(index) : ""));
    const auto key = std::make_tuple(name, operation, index);
    const size_t turn = asked[key]++;
    const auto found = codes.find(key);
    if (found == codes.end()) return 0;
    // With {404, 0} the first ask (turn 0) gives 404, the second gives 0, and the sixth, min(5, 1)
    // = 1, still gives 0. A scripted list must not be empty, since size() - 1 would wrap around.
    return found->second[std::min(turn, found->second.size() - 1)];
  }
  void Finish(base::StorageOperation* operation, int code) {
    {
      // The guard ends before Complete is called below, so whatever a completion sets off may
      // enter the script again without locking the mutex twice on one thread.
      std::lock_guard<std::mutex> guard(lock);
      if (hold) {
        held.emplace_back(operation, code);
        return;
      }
    }
    operation->Complete(code, 0);
  }
  size_t HeldCount() {
    std::lock_guard<std::mutex> guard(lock);
    return held.size();
  }
  void Release() {
    std::vector<std::pair<base::StorageOperation*, int>> now;
    {
      std::lock_guard<std::mutex> guard(lock);
      // Taking the whole list in one swap lets the completions run outside the lock. An operation
      // parked after the swap waits for the next Release, and hold itself is left as it was.
      now.swap(held);
    }
    for (auto& [operation, code] : now) operation->Complete(code, 0);
  }
};

// The interface table holds plain function pointers that cannot capture the fixture, so they reach
// the current test's script through this. SetUp sets it and TearDown clears it once nothing is
// pending.
Script* g_script = nullptr;

// The storages share one handle, the script itself. It belongs to the fixture, so ScriptDelete
// only clears the caller's pointer and frees nothing.
void* ScriptCreate() { return g_script; }
bool ScriptDelete(void** handle) {
  *handle = nullptr;
  return true;
}
bool ScriptLog(void*, void*, StorageLogCallback) { return true; }
bool ScriptConfigure(void*, base::Storage*, void*, void*, int*) { return true; }
bool ScriptShutdown(void*, base::Storage*) { return true; }
bool ScriptDump(void*, base::Storage*, void*) { return true; }

// A piece may be spread over several request members. Only the first one is logged, scripted and
// filled in, so a piece leaves one log line per get however many files it touches; the others
// succeed at once, even while hold is set.
void ScriptGet(void*, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  if (!member->first_of_piece) {
    operation->Complete(0, 0);
    return;
  }
  const int code = g_script->Answer(operation->GetStorage(), "get", member->piece_index);
  if (code == 0) {
    // The first member's position receives the bytes of the whole piece, which is why the other
    // members have nothing to copy. On an error code the request is left without data or content
    // length.
    const Bytes bytes = g_script->bundle->Piece(member->piece_index, "bare");
    uint8_t* at = StorageRequest_GetPointerAt(request, member->padded_position);
    std::memcpy(at, bytes.data(), bytes.size());
    StorageRequest_ReleasePointer(request, &at);
    StorageRequest_AddContentLength(request, int32_t(bytes.size()));
  }
  // Must come last: without hold this completes the operation at once, and by then the bytes and
  // the content length have to be in the request.
  g_script->Finish(operation, code);
}

// Answers by piece like ScriptGet, but does not look at the bytes it is given. The tests judge
// puts by the log and by the engine's counters.
void ScriptPut(void*, StorageRequest*, StorageRequestMember* member, base::StorageOperation* operation) {
  if (!member->first_of_piece) {
    operation->Complete(0, 0);
    return;
  }
  g_script->Finish(operation, g_script->Answer(operation->GetStorage(), "put", member->piece_index));
}

// Answers directly, past Finish and the log, so an erase is neither held nor seen in the expected
// sequences.
void ScriptErase(void*, MetaFile*, int32_t, base::StorageOperation* operation) {
  operation->Complete(kStorageUnsupported, 0);
}

void ScriptFileComplete(void*, const base::FileListMember* file, base::StorageOperation* operation) {
  // The file name is part of the operation key, so each file can have its own codes, as in
  // {"local", "complete d/one", -1}.
  g_script->Finish(operation, g_script->Answer(operation->GetStorage(), "complete " + file->name, -1));
}

const StorageInterface kScripted = {
    .name = "Scripted", .Create = ScriptCreate, .Delete = ScriptDelete, .SetLogCallback = ScriptLog,
    .Configure = ScriptConfigure, .Shutdown = ScriptShutdown, .SetActive = nullptr, .Dump = ScriptDump,
    .Get = ScriptGet, .Put = ScriptPut, .Erase = ScriptErase, .FileErase = ScriptFileComplete,
    .FileComplete = ScriptFileComplete,
};

// The destination of a copy that also completes many files in one request:
// each file of a batch answers as "batch <name>" is scripted, and those
// that answer 0 are complete.
void ScriptFilesComplete(void*, const base::FileListMember* files, size_t count) {
  // One lock covers the whole batch, hence AnswerLocked in the loop. There is no operation to
  // complete here: the outcome is read afterwards through ScriptFileIsComplete. Since no storage
  // is passed in, the name is fixed to "local", the only storage given this table.
  std::lock_guard<std::mutex> guard(g_script->lock);
  for (size_t i = 0; i < count; ++i)
    if (g_script->AnswerLocked("local", "batch " + files[i].name, -1) == 0) g_script->completed.insert(files[i].name);
}

bool ScriptFileIsComplete(void*, const base::FileListMember* file) {
  std::lock_guard<std::mutex> guard(g_script->lock);
  return g_script->completed.count(file->name) != 0;
}

// A changed copy, so that kScripted keeps both batch entries unset and the other tests see files
// completed one at a time.
const StorageInterface kScriptedBatches = [] {
  StorageInterface table = kScripted;
  table.FileIsComplete = ScriptFileIsComplete;
  table.FilesComplete = ScriptFilesComplete;
  return table;
}();

// The arguments of one call to the error callback, kept in call order so that tests can check
// which failure was reported first.
struct ErrorCall {
  int origin;
  int index;
  int error_count;
  int type;
  int code;
};

// Joins three scripted storages, a slot pool and one copy engine. A test calls Produce, then
// scripts codes and a response, then Start, then Run, and finally checks the log, the recorded
// errors and the counters.
class StorageCopyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the storages get their interface, because ScriptCreate hands out this pointer as
    // their handle.
    g_script = &script_;
    script_.bundle = &bundle_;
    test::producer::MakeTree(dir_ / "tree/", 1);
    for (auto [storage, name] : {std::pair{&dest_, "local"}, {&pending_, "pending"}, {&remote_, "remote"}}) {
      Storage_SetInterface(storage, &kScripted);
      Storage_SetFlags(storage, kStorageRequestFlagPad);
      script_.names[storage] = name;
    }
    slots_ = RequestSlots_Create();
    // The same number as the engine's request limit below. NothingCountsAfterShutdown relies on it
    // when it waits for exactly three held gets.
    RequestSlots_Resize(slots_, 3);
    copy_ = StorageCopy_Create();
    StorageCopy_SetDestHandle(copy_, &dest_);
    StorageCopy_SetPendingHandle(copy_, &pending_);
    StorageCopy_SetRequests(copy_, 3);
    StorageCopy_SetRequestAcquireCallback(copy_, slots_, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy_, slots_, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    StorageCopy_SetSourceCallback(copy_, this, [](StorageCopy*, void* user) {
      auto* self = static_cast<StorageCopyPeer*>(user);
      // A null source stands for having nowhere to fetch from; NoSourceFailsThePieceNotTheProcess
      // switches to it.
      return self->no_source_ ? nullptr : &self->remote_;
    });
    StorageCopy_SetErrorCallback(copy_, this,
                                 [](StorageCopy*, void* user, StorageRequest*, int origin, int32_t index,
                                    int32_t error_count, int type, int code, int, double* resume) {
                                   auto* self = static_cast<StorageCopyPeer*>(user);
                                   // Each error is recorded before it is answered, and every error
                                   // in a test gets the same response. The resume value is a point
                                   // in time, not a duration: a delay of 5 gives the current time
                                   // plus 5, and no delay gives 0.
                                   self->errors_.push_back({origin, index, error_count, type, code});
                                   *resume = self->resume_delay_ > 0 ? Time_GetCurrent() + self->resume_delay_ : 0;
                                   return self->response_;
                                 });
  }
  void TearDown() override {
    // Operations still in flight refer to the storages and the script, so they are drained before
    // the copy and its slots are deleted and before g_script is cleared.
    main().PumpUntil([&] { return Pending() == 0; }, 2000);
    StorageCopy_Delete(&copy_);
    RequestSlots_Delete(&slots_);
    g_script = nullptr;
  }
  test::MainThread& main() { return meta_.main(); }
  int Pending() {
    return Storage_GetPendingRequests(&dest_) + Storage_GetPendingRequests(&pending_) +
           Storage_GetPendingRequests(&remote_);
  }

  void Produce(const std::string& tree = "tree/") {
    // Builds a bundle from a tree under dir_ and loads its metafile. The asserts leave only this
    // helper, not the calling test, so a failure here is reported while the test body goes on.
    bundle_ = test::producer::Bundle(dir_ / tree, dir_ / ("bundle-" + tree), "--piece-size 4096 --padding file --align 512");
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
  }
  int Pieces() { return MetaFile_GetPieceList(meta_.get())->GetCount(); }
  // The handles, mask and flags go in before Configure, and Configure comes before Start. Doing
  // either to an engine that is already active is fatal, as MisuseIsFatal shows, so a second use
  // needs a finished copy and a Reset.
  void Start(uint8_t flags, const core::BitField* mask = nullptr) {
    StorageCopy_SetSourceMetaFileHandle(copy_, meta_.get());
    StorageCopy_SetMaskBitFieldHandle(copy_, mask);
    StorageCopy_SetFlags(copy_, flags);
    StorageCopy_Configure(copy_);
    StorageCopy_Start(copy_);
  }
  // Processes and pumps until the engine is complete (or `limit` passes).
  bool Run(int limit = 2000) {
    // The limit counts rounds, not time. Each round lets the engine issue work, waits for the
    // storages to answer, then pumps once more for what is still queued on the main thread. A
    // piece waiting for its resume time uses up rounds without progress, so the result may be
    // false.
    for (int i = 0; i < limit && !StorageCopy_IsComplete(copy_); ++i) {
      StorageCopy_Process(copy_);
      if (Pending() > 0) main().PumpUntil([&] { return Pending() == 0; }, 2000);
      main().Pump();
    }
    return StorageCopy_IsComplete(copy_);
  }
  std::vector<std::string> LogOf(int piece) {
    std::vector<std::string> lines;
    // The leading space keeps piece numbers apart: " 0" matches "remote:get 0" but not "remote:get
    // 10". Completion lines are filtered out because a file name could end the same way.
    const std::string suffix = " " + std::to_string(piece);
    for (const std::string& line : script_.log) {
      if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          line.find(":complete") == std::string::npos)
        lines.push_back(line.substr(0, line.size() - suffix.size()));
    }
    return lines;
  }

  test::TempDir dir_;
  test::ScopedMetaFile meta_;
  test::producer::Bundle bundle_;
  // Declared before the storages, so it is destroyed after them.
  Script script_;
  base::Storage dest_;
  base::Storage pending_;
  base::Storage remote_;
  RequestSlots* slots_ = nullptr;
  StorageCopy* copy_ = nullptr;
  bool no_source_ = false;
  int response_ = base::kStorageCopyResponseIgnore;
  double resume_delay_ = 0;
  std::vector<ErrorCall> errors_;
};

// Each row runs one flag value over the same metafile and follows piece 0 through the storages,
// while the counters cover the remaining pieces.
TEST_F(StorageCopyPeer, StateTable) {
  Produce();
  const struct {
    const char* name;
    uint8_t flags;
    std::vector<std::tuple<std::string, std::string, int>> failing;  // answered 404
    std::vector<std::string> piece0;
    int skipped;
    bool written;
    const char* completes_on;
  } rows[] = {
      {"first install", 0xC, {}, {"remote:get", "local:put"}, 0, true, "local"},
      {"present pieces skipped", 0xD, {}, {"local:get"}, -1, false, "local"},
      {"damaged local piece fetched", 0xD, {{"local", "get", 0}}, {"local:get", "remote:get", "local:put"}, -2, true,
       "local"},
      {"pending piece straight to the destination", 0xF, {}, {"pending:get", "local:put"}, 0, true, "local"},
      {"pending mode skips what pending holds", 0x1E, {}, {"pending:get"}, -1, false, "pending"},
      {"pending mode fetches into pending", 0x1E, {{"pending", "get", 0}}, {"pending:get", "remote:get", "pending:put"},
       -2, true, "pending"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script_.log.clear();
    script_.asked.clear();
    script_.codes.clear();
    // A single code repeats, so this get fails however often it is asked.
    for (const auto& key : row.failing) script_.codes[key] = {404};
    // The engine is reused from row to row, and Reset is fatal on an active copy. That is why an
    // incomplete run ends the test below instead of moving on to the next row.
    StorageCopy_Reset(copy_);
    Start(row.flags);
    ASSERT_TRUE(Run());
    EXPECT_EQ(LogOf(0), row.piece0);
    // -1: every piece skipped; -2: all but piece 0.
    const int skipped = row.skipped == -1 ? Pieces() : row.skipped == -2 ? Pieces() - 1 : row.skipped;
    EXPECT_EQ(StorageCopy_GetPiecesSkipped(copy_), skipped);
    // A piece is either skipped or written. With 10 pieces, the damaged piece row skips 9 and
    // writes 1; a piece moved from pending to the destination counts as written.
    EXPECT_EQ(StorageCopy_GetPiecesWritten(copy_), row.written ? Pieces() - skipped : 0);
    EXPECT_EQ(StorageCopy_GetPiecesComplete(copy_), Pieces());
    EXPECT_EQ(StorageCopy_GetFilesComplete(copy_), int(MetaFile_GetFileList(meta_.get())->members.size()));
    EXPECT_DOUBLE_EQ(StorageCopy_GetProgress(copy_), 1.0);
    // Every file completes on the right storage, after its last piece.
    const base::FileList& files = *MetaFile_GetFileList(meta_.get());
    for (const base::FileListMember& file : files.members) {
      const auto done = std::find(script_.log.begin(), script_.log.end(),
                                  std::string(row.completes_on) + ":complete " + file.name);
      ASSERT_NE(done, script_.log.end()) << file.name;
      int32_t first = 0, last = 0;
      // The last byte is found by adding extent - 1 to the offset. A file of 4096 bytes at offset
      // 0 passes 4095 and stays in piece 0, where 4096 would reach into the next piece. An empty
      // file passes 0 rather than -1.
      const int64_t extent = file.size + file.pad;
      MetaFile_GetPieceList(meta_.get())->GetIndexRangeByOffset(file.offset, extent < 2 ? 0 : extent - 1, true,
                                                                 &first, &last);
      // From the completion line to the end of the log, no get or put of the file's last piece may
      // appear on any storage.
      const std::string tail = " " + std::to_string(last);
      for (auto later = done; later != script_.log.end(); ++later)
        EXPECT_FALSE(later->size() > tail.size() && later->ends_with(tail) && later->find(":complete") == std::string::npos)
            << file.name << " completed before " << *later;
    }
  }
}

TEST_F(StorageCopyPeer, ErrorResponsesNowAndLater) {
  Produce();
  test::FakeTime time;
  // Slots made on the real clock would wait for it.
  RequestSlots_Resize(slots_, 0);
  RequestSlots_Resize(slots_, 3);
  const struct {
    int response;
    double delay;
    std::vector<std::string> piece0;
  } rows[] = {
      {base::kStorageCopyResponseRetry, 0, {"remote:get", "remote:get", "local:put"}},
      {base::kStorageCopyResponseRetry, 5, {"remote:get", "remote:get", "local:put"}},
      {base::kStorageCopyResponseReset, 5, {"remote:get", "remote:get", "local:put"}},
      {base::kStorageCopyResponseIgnore, 0, {"remote:get", "local:put"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.response) + " after " + std::to_string(row.delay));
    script_.log.clear();
    script_.asked.clear();
    // Only the first get of piece 0 fails. Retry and Reset fetch it again and then put it; Ignore
    // goes on to the put without a second get.
    script_.codes = {{{"remote", "get", 0}, {404, 0}}};
    errors_.clear();
    response_ = row.response;
    resume_delay_ = row.delay;
    StorageCopy_Reset(copy_);
    Start(0xC);
    // Everything but the waiting piece 0 finishes while the clock stands.
    Run(200);
    if (row.delay > 0) {
      EXPECT_FALSE(StorageCopy_IsComplete(copy_));
      EXPECT_EQ(LogOf(0), std::vector<std::string>{"remote:get"}) << "nothing before the resume time";
      time.Advance(row.delay);
    }
    ASSERT_TRUE(Run()) << testing::PrintToString(script_.log) << " complete " << StorageCopy_GetPiecesComplete(copy_)
                       << " files " << StorageCopy_GetFilesComplete(copy_);
    EXPECT_EQ(LogOf(0), row.piece0);
    // The second get answers 0, so the policy is asked once, and the error count it is given for a
    // first failure is 0.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].origin, base::kStorageCopyOriginRemote);
    EXPECT_EQ(errors_[0].index, 0);
    EXPECT_EQ(errors_[0].error_count, 0);
    EXPECT_EQ(errors_[0].type, base::kStorageCopyTypeGet);
    EXPECT_EQ(errors_[0].code, 404);
  }
}

TEST_F(StorageCopyPeer, FailedPutsAndFileCompletionsAskThePolicy) {
  Produce();
  response_ = base::kStorageCopyResponseRetry;
  // Two separate failures, each followed by success: the put of piece 1 and the completion of one
  // file.
  script_.codes = {{{"local", "put", 1}, {964, 0}}, {{"local", "complete d/one", -1}, {964, 0}}};
  Start(0xC);
  ASSERT_TRUE(Run());
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0].origin, base::kStorageCopyOriginLocal);
  EXPECT_EQ(errors_[0].type, base::kStorageCopyTypePut);
  EXPECT_EQ(errors_[1].index, -1) << "a file completion";
  EXPECT_EQ(errors_[1].type, base::kStorageCopyTypePut);
  // A file completion is reported with the same type as a put, so the index of -1 tells them
  // apart. Two log lines mean the failed completion was asked again.
  EXPECT_EQ(std::count(script_.log.begin(), script_.log.end(), "local:complete d/one"), 2);
}

// A destination that completes many files in one request is asked in
// batches; only a file that a batch left incomplete is asked alone, and
// its failure goes to the policy as any completion's does. Every file
// counts once.
TEST_F(StorageCopyPeer, FileCompletionsInBatchesAskOnlyTheRestAlone) {
  Produce();
  // Replaces the table set in SetUp, and has to happen before Start while no operation is running.
  Storage_SetInterface(&dest_, &kScriptedBatches);
  Storage_SetFlags(&dest_, kStorageRequestFlagPad);
  response_ = base::kStorageCopyResponseRetry;
  // The batch answer of 964 keeps d/one out of the completed set, so it is asked alone. That fails
  // once, reaches the policy, and succeeds on the retry.
  script_.codes = {{{"local", "batch d/one", -1}, {964}}, {{"local", "complete d/one", -1}, {964, 0}}};
  Start(0xC);
  ASSERT_TRUE(Run());
  const auto lines = [&](const std::string& prefix) {
    return std::count_if(script_.log.begin(), script_.log.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  // Signed, to match what count_if returns in the comparisons below.
  const auto files = long(MetaFile_GetFileList(meta_.get())->members.size());
  EXPECT_EQ(StorageCopy_GetFilesComplete(copy_), files);
  EXPECT_EQ(lines("local:batch "), files) << "each file in one batch";
  EXPECT_EQ(lines("local:complete "), 2) << "only the file left, asked again after its failure";
  EXPECT_EQ(lines("local:complete d/one"), 2);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].index, -1) << "a file completion";
  EXPECT_EQ(errors_[0].code, 964);
}

TEST_F(StorageCopyPeer, NoSourceFailsThePieceNotTheProcess) {
  Produce();
  no_source_ = true;
  response_ = base::kStorageCopyResponseReset;
  // Far longer than the 20 rounds below take, so the failed pieces are still waiting when the test
  // looks and the copy cannot be complete.
  resume_delay_ = 30;
  Start(0xC);
  Run(20);
  EXPECT_FALSE(StorageCopy_IsComplete(copy_));
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_[0].origin, base::kStorageCopyOriginRemote);
  EXPECT_EQ(errors_[0].code, kWebGetErrorStorage);
  // The copy is still active with pieces waiting, so it is shut down here before TearDown deletes
  // it.
  StorageCopy_Shutdown(copy_);
}

TEST_F(StorageCopyPeer, NothingLeftIsProgressOneAndNoTimeLeft) {
  Produce();
  core::BitField mask;
  mask.SetTotalBits(Pieces(), true);
  // With every piece masked there is no work at all, yet the copy has to complete and report full
  // progress although its count of complete pieces is 0.
  for (int i = 0; i < Pieces(); ++i) mask.Set(i, true);
  Start(0xD, &mask);
  ASSERT_TRUE(Run());
  EXPECT_EQ(StorageCopy_GetPiecesComplete(copy_), 0);
  EXPECT_EQ(StorageCopy_GetPiecesMasked(copy_), Pieces());
  EXPECT_DOUBLE_EQ(StorageCopy_GetProgress(copy_), 1.0);
  EXPECT_DOUBLE_EQ(StorageCopy_GetRemainingTime(copy_), 0);
  // The dump has to agree with the getter in this case too, so the value is read back from the
  // dictionary.
  void* dump = Dictionary_Create();
  StorageCopy_Dump(copy_, dump);
  double progress = 0;
  EXPECT_TRUE(Dictionary_GetFloatByKey(dump, "progress", &progress));
  EXPECT_DOUBLE_EQ(progress, 1.0);
  Dictionary_Release(&dump);
}

TEST_F(StorageCopyPeer, TreeOfEmptyFilesCompletes) {
  std::filesystem::create_directories(dir_ / "empty/d");
  ASSERT_TRUE(test::WriteFile(dir_ / "empty/a", ""));
  ASSERT_TRUE(test::WriteFile(dir_ / "empty/d/b", ""));
  Produce("empty/");
  // Without pieces, no put can lead to a file's completion, so the engine has to complete both
  // files on its own.
  ASSERT_EQ(Pieces(), 0);
  Start(0xD);
  ASSERT_TRUE(Run());
  EXPECT_EQ(StorageCopy_GetFilesComplete(copy_), 2);
}

// A shutdown while storages answer from their threads: also run under the thread sanitizer.
using StorageCopyConcurrencyPeer = StorageCopyPeer;

// The alias gives this test a suite name of its own, so it can be selected by a filter while using
// the same fixture.
TEST_F(StorageCopyConcurrencyPeer, NothingCountsAfterShutdown) {
  Produce();
  // Set before Start, so the very first answers are already parked.
  script_.hold = true;
  Start(0xC);
  for (int i = 0; i < 3; ++i) StorageCopy_Process(copy_);
  // The gets run on pool threads, so the test waits until all three have reached Finish. Only then
  // is the shutdown certain to meet requests in flight.
  main().PumpUntil([&] { return script_.HeldCount() == 3; });
  ASSERT_EQ(script_.HeldCount(), 3u);
  StorageCopy_Shutdown(copy_);
  EXPECT_TRUE(StorageCopy_IsComplete(copy_));
  EXPECT_FALSE(StorageCopy_IsAlive(copy_));
  // Cleared before Release so that anything finishing from now on completes directly instead of
  // being parked with nobody left to release it.
  script_.hold = false;
  script_.Release();
  main().PumpUntil([&] { return Pending() == 0; });
  main().Pump();
  // The three lines are the held gets. They are released with code 0 and valid data, so an engine
  // that still acted on them would add a put as a fourth line.
  EXPECT_EQ(script_.log.size(), 3u) << "no put after the shutdown";
  EXPECT_EQ(StorageCopy_GetPiecesWritten(copy_), 0);
  EXPECT_EQ(StorageCopy_GetPiecesComplete(copy_), 0);
}

using StorageCopyDeathTest = StorageCopyPeer;

// EXPECT_DEATH runs its statement in a child process, so the copy in this process is never started
// and each block begins with an idle engine.
TEST_F(StorageCopyDeathTest, MisuseIsFatal) {
  Produce();
  EXPECT_DEATH(
      {
        Start(0xC);
        StorageCopy_Configure(copy_);
      },
      "Unable to configure active storage copy");
  EXPECT_DEATH(
      {
        Start(0xC);
        StorageCopy_Start(copy_);
      },
      "Unable to start active storage copy");
  EXPECT_DEATH(
      {
        Start(0xC);
        StorageCopy_Reset(copy_);
      },
      "Unable to reset active storage copy");
  // The response is looked at only after a failure, so the first get is made to fail and Run
  // drives the engine that far. The codes are built with parentheses because braces do not protect
  // commas inside a macro argument.
  EXPECT_DEATH(
      {
        script_.codes[std::make_tuple(std::string("remote"), std::string("get"), 0)] = std::vector<int>(1, 404);
        response_ = 7;
        Start(0xC);
        Run(50);
      },
      "Unhandled StorageCopy error response \\(7\\)");
}

}  // namespace
