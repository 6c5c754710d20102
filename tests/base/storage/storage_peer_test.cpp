// Request chains of the storage object over producer pieces: one callback
// each on the owner thread, decoding by the piece headers, the cache, the
// shut-down rule and the password exchange.
#include "base/storage/storage.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "base/storage/offsetcache.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/trust/challenge.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"

namespace {

using test::storage::Answer;
using test::storage::Bytes;
using test::storage::Recorder;

// Filled by CollectLog and emptied in SetUp, so a search finds only what the running test's
// storage logged.
std::string g_log;

// Formats into 1024 bytes, so a longer message keeps its first 1023 characters. The newline stops
// neighbouring messages from running together into a false match.
bool CollectLog(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_log += text;
  g_log += "\n";
  return true;
}

// Answers "Challenge"/"Request" as the broker would, from a list of
// answers: a password, or "" for cancel.
struct Answerer {
  std::vector<std::string> answers;
  std::vector<std::string> failed;  // the passwords the requests carried
  std::vector<std::string> hosts;

  // Static, as the observer is a plain function, so the Answerer comes back through user. It
  // records what the request carried before it answers, so a request left open still shows in
  // failed and hosts.
  static bool OnRequest(void* user, const char*, const char*, const char* sender, void* request) {
    auto* self = static_cast<Answerer*>(user);
    // A missing key is stored as "?", which keeps an absent password apart from an empty one; the
    // first request is expected to carry "".
    self->failed.push_back(Dictionary_GetStringByKey(request, "password").value_or("?"));
    self->hosts.push_back(Dictionary_GetStringByKey(request, "host").value_or("?"));
    EXPECT_EQ(Dictionary_GetStringByKey(request, "filter").value_or(""), "storagedecrypt");
    if (self->answers.empty()) return true;  // left open
    const std::string answer = self->answers.front();
    self->answers.erase(self->answers.begin());
    void* response = Dictionary_Create();
    if (answer.empty()) {
      Dictionary_SetBooleanByKey(response, "cancel", true);
    } else {
      Dictionary_SetStringByKey(response, "password", answer.c_str());
    }
    NotificationCenter_FireAfterDelay("Challenge", "Response", sender, 0, response);
    Dictionary_Release(&response);
    return true;
  }
};

// Each test picks the form served and how the fake server answers, starts chains on storage_ and
// pumps meta_.main() until the recorders have their outcomes.
class StoragePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    NotificationCenter_Init();
    // As the elevated worker runs it: requests go out as notifications, and
    // the test's answerer plays the broker.
    Challenge_Init(true);
    test::storage::g_server = &server_;
    tree_ = dir_ / "tree/";
    test::producer::MakeTree(tree_, 1);
    bundle_ = test::producer::Bundle(tree_, dir_ / "bundle/", "--piece-size 4096 --padding file --align 512");
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
    count_ = MetaFile_GetPieceList(meta_.get())->GetCount();
    g_log.clear();
    Storage_SetLogCallback(&storage_, nullptr, CollectLog);
    Storage_SetInterface(&storage_, &test::storage::kFakePieceServer);
    Storage_SetIdentifier(&storage_, "https://pieces.example/");
    // Pieces without a header are taken as the storage keeps them: padded.
    Storage_SetFlags(&storage_, kStorageRequestFlagPad);
  }
  void TearDown() override {
    // The observer was registered with the address of answerer_, so it has to go before the
    // fixture is destroyed. Tests that registered none pass through here too.
    NotificationCenter_RemoveObservers(&answerer_);
    Challenge_Remove();
    test::storage::g_server = nullptr;
  }

  void Serve(const std::string& form) {
    for (int i = 0; i < count_; ++i) server_.pieces[i] = bundle_.Piece(i, form);
  }

  // The metafile goes in first because the members IndexAdd makes point at its files, and Alloc
  // comes last because the members settle how much room is needed. The fixture keeps the pointer
  // and deletes it; tests only borrow it.
  StorageRequest* NewRequest(int index) {
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    EXPECT_TRUE(StorageRequest_IndexAdd(request, index));
    StorageRequest_Alloc(request);
    requests_.push_back(request);
    return request;
  }

  static Bytes Content(StorageRequest* request) { return test::storage::Content(request); }

  // Runs after TearDown but before any field is destroyed, so the requests are deleted while the
  // metafile their members point into still exists.
  ~StoragePeer() override {
    for (StorageRequest* request : requests_) StorageRequest_Delete(&request);
  }

  // Fields are destroyed from the last to the first: storage_ goes before server_ and meta_, and
  // the directory goes last.
  test::TempDir dir_;
  std::string tree_;
  test::ScopedMetaFile meta_;
  test::producer::Bundle bundle_;
  int count_ = 0;
  test::storage::FakeServer server_;
  base::Storage storage_;
  Answerer answerer_;
  std::vector<StorageRequest*> requests_;
};

// All rows run on the same storage, so the two counts at the end cover the whole sequence: a
// request left pending or an error counted in any row shows there.
TEST_F(StoragePeer, MixedChainsEndOnceOnTheOwnerThread) {
  // Forms and answers side by side: inside the call and from other threads,
  // one of which runs the decoding steps itself.
  const struct {
    const char* form;
    Answer answer;
    int code;
  } rows[] = {{"headed", Answer::kInside, 0}, {"gzip", Answer::kThread, 0}, {"zlib", Answer::kInside, 0},
              {"bare", Answer::kThread, 0}, {"gzip", Answer::kThreadHere, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    Serve(row.form);
    server_.answer = row.answer;
    // Full size from the start: Storage_Get is handed the address of each element, and a vector
    // that grew would move them.
    std::vector<Recorder::Outcome> outcomes(static_cast<size_t>(count_));
    std::vector<StorageRequest*> requests;
    for (int i = 0; i < count_; ++i) {
      requests.push_back(NewRequest(i));
      ASSERT_TRUE(Recorder::Call([&] { return Storage_Get(&storage_, requests.back(), nullptr, &outcomes[size_t(i)], Recorder::Callback); }));
    }
    std::vector<Recorder::Outcome*> all;
    for (auto& outcome : outcomes) all.push_back(&outcome);
    ASSERT_TRUE(Recorder::Wait(meta_.main(), all));
    // An answering thread may still be finishing when the outcomes are in; it is joined before
    // left_here is read.
    server_.Join();
    for (int i = 0; i < count_; ++i) {
      EXPECT_EQ(outcomes[size_t(i)].calls, 1);
      EXPECT_EQ(outcomes[size_t(i)].code, row.code) << "piece " << i;
      EXPECT_EQ(Content(requests[size_t(i)]), bundle_.Piece(i, "bare"));
      // Inflated before CompleteHere returned, on the answering thread.
      if (row.answer == Answer::kThreadHere) {
        EXPECT_EQ(server_.left_here[i], bundle_.Piece(i, "bare").size());
      }
    }
  }
  EXPECT_EQ(Storage_GetPendingRequests(&storage_), 0);
  EXPECT_EQ(Storage_GetErrorCount(&storage_), 0);
}

TEST_F(StoragePeer, FailuresCountAndCarryTheirCodes) {
  // Bare pieces on a storage that keeps gzip: inflation fails (960); a
  // damaged piece fails the digest (979).
  Serve("bare");
  // Without a header the storage's own flags say how a piece is encoded, so the GZip flag alone
  // sends these plain bytes into the inflater.
  Storage_SetFlags(&storage_, kStorageRequestFlagPad | kStorageRequestFlagGZip);
  Recorder::Outcome inflate;
  Storage_Get(&storage_, NewRequest(0), nullptr, &inflate, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&inflate}));
  EXPECT_EQ(inflate.code, kWebGetErrorCompression);
  Storage_SetFlags(&storage_, kStorageRequestFlagPad);
  server_.pieces[1][7] ^= 1;
  Recorder::Outcome digest;
  Storage_Get(&storage_, NewRequest(1), nullptr, &digest, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&digest}));
  EXPECT_EQ(digest.code, kWebGetErrorHashFailure);
  EXPECT_EQ(Storage_GetErrorCount(&storage_), 2);
  Recorder::Outcome put;
  Storage_Put(&storage_, NewRequest(2), &put, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&put}));
  EXPECT_EQ(put.code, kStorageUnsupported);
}

TEST_F(StoragePeer, CacheHitsMakeNoBackEndCall) {
  Serve("bare");
  OffsetCache* cache = OffsetCache_Create();
  // 1 << 20 is 1048576 bytes, room for 256 pieces of 4096, so the regions of the first fetch
  // aren't pushed out before the second.
  OffsetCache_SetSize(cache, 1 << 20);
  // A file storage keeps the padded layout: the cached regions are placed
  // at their padded positions.
  Storage_SetFlags(&storage_, kStorageRequestFlagPad);
  Recorder::Outcome first;
  StorageRequest* request = NewRequest(3);
  Storage_Get(&storage_, request, cache, &first, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&first}));
  ASSERT_EQ(first.code, 0);
  const int gets = server_.gets.load();
  // The same piece again: a piece server's regions are all in the cache now
  // except those of length 0.
  StorageRequest* again = NewRequest(3);
  Recorder::Outcome second;
  Storage_Get(&storage_, again, cache, &second, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&second}));
  EXPECT_EQ(second.code, 0);
  // An empty member has no bytes to find in the cache and costs one back-end call; with two of
  // them the second fetch would raise gets by 2, with none by 0.
  int empty_members = 0;
  for (const StorageRequestMember& member : StorageRequest_MembersGet(again)) {
    if (member.length == 0) ++empty_members;
    if (member.length > 0) {
      EXPECT_TRUE(member.cached);
    }
  }
  EXPECT_EQ(server_.gets.load() - gets, empty_members);
  EXPECT_EQ(Content(again), bundle_.Piece(3, "bare"));
  OffsetCache_Delete(&cache);
}

TEST_F(StoragePeer, CompletionAfterShutdownIsRefused) {
  Serve("bare");
  // Holds the back end's answer until ReleaseHeld, which lets the shutdown fall between the
  // request and its completion.
  server_.answer = Answer::kHeld;
  Recorder::Outcome outcome;
  Storage_Get(&storage_, NewRequest(0), nullptr, &outcome, Recorder::Callback);
  while (!server_.HasHeld()) meta_.main().Pump();
  Storage_Shutdown(&storage_);
  server_.ReleaseHeld(0);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
  // The piece served was sound, so the code comes from the shutdown alone; the sub code tells it
  // from a cancelled prompt, which has the same code.
  EXPECT_EQ(outcome.code, kWebGetErrorStorage);
  EXPECT_EQ(outcome.sub_code, kStorageSubShutdown);
}

TEST_F(StoragePeer, PasswordExchange) {
  Serve("aes");
  Storage_SetFlags(&storage_, kStorageRequestFlagPad | kStorageRequestFlagAES256);
  NotificationCenter_AddObserver("Challenge", "Request", &answerer_, Answerer::OnRequest);
  const struct {
    const char* why;
    std::vector<std::string> answers;
    int code;
    int sub_code;
    size_t prompts;
  } rows[] = {
      {"a wrong answer, then the right one", {"guess", "secret"}, 0, 0, 2},
      {"cancelled", {""}, kWebGetErrorStorage, kStorageSubCancelled, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Forgets the password the previous row ended with. Left at "secret", the second row would
    // decode at once and have no prompt to cancel.
    Storage_SetPassword(&storage_, "");
    answerer_.answers = row.answers;
    answerer_.failed.clear();
    Recorder::Outcome outcome;
    StorageRequest* request = NewRequest(2);
    Storage_Get(&storage_, request, nullptr, &outcome, Recorder::Callback);
    ASSERT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.sub_code, row.sub_code);
    // In the first row the requests carry "" and then "guess", the answer that failed, which makes
    // 2; in the second the empty answer cancels at the first request, which makes 1.
    EXPECT_EQ(answerer_.failed.size(), row.prompts);
    EXPECT_EQ(answerer_.failed.front(), "");
    if (row.prompts == 2) {
      EXPECT_EQ(answerer_.failed[1], "guess") << "the failed password goes with the request";
      EXPECT_EQ(Content(request), bundle_.Piece(2, "bare"));
    }
    EXPECT_EQ(answerer_.hosts.back(), "https://pieces.example/");
  }
  EXPECT_EQ(g_log.find("guess"), std::string::npos) << "no password is logged";
  EXPECT_EQ(g_log.find("secret"), std::string::npos);
  void* dump = Dictionary_Create();
  Storage_Dump(&storage_, dump);
  std::string text;
  Dictionary_EnumerateKeyString(dump, &text, [](void* user, const char*, const char* value) {
    *static_cast<std::string*>(user) += value;
    return true;
  });
  EXPECT_EQ(text.find("secret"), std::string::npos) << "nor dumped";
  Dictionary_Release(&dump);
}

TEST_F(StoragePeer, ShutdownWhilePromptIsOpen) {
  Serve("aes");
  Storage_SetFlags(&storage_, kStorageRequestFlagPad | kStorageRequestFlagAES256);
  NotificationCenter_AddObserver("Challenge", "Request", &answerer_, Answerer::OnRequest);
  Recorder::Outcome outcome;
  Storage_Get(&storage_, NewRequest(0), nullptr, &outcome, Recorder::Callback);
  // answerer_.answers is empty, so the request is recorded and gets no response. A recorded entry
  // therefore means the prompt is open, and the shutdown can't come too early.
  ASSERT_TRUE(meta_.main().PumpUntil([&] { return !answerer_.failed.empty(); }));
  Storage_Shutdown(&storage_);
  ASSERT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
  EXPECT_EQ(outcome.code, kWebGetErrorStorage);
  EXPECT_EQ(outcome.sub_code, kStorageSubShutdown);
}

}  // namespace
