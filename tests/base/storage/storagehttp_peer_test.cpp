// The HTTP back ends against nginx serving the producer's pieces and trees
// (python for answers nginx does not give): piece and delta addresses as
// the server logs them, statuses and oversized answers, every piece form
// byte-exact, pause and resume from byte 0, shutdown mid-transfer; file
// regions with and without ranges, and names that need encoding.
#include "base/storage/storagehttp.h"
#include "base/storage/storagehttppiece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/python_http_peer.h"

namespace {

using test::storage::Bytes;
using test::storage::Recorder;

constexpr const char* kPieceFormat = "pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece";
constexpr const char* kDeltaFormat = "delta/{targetInfoHash}/{sourceInfoHash}/{targetDigest}.kelvodelta";

class ScopedRequest {
 public:
  ScopedRequest(MetaFile* metafile, int index, bool allow_delta = false) : request_(StorageRequest_Create()) {
    StorageRequest_SetMetaFileHandle(request_, metafile);
    EXPECT_TRUE(StorageRequest_IndexAdd(request_, index));
    StorageRequest_Alloc(request_);
    StorageRequest_SetAllowVCDiff(request_, allow_delta);
  }
  ~ScopedRequest() { StorageRequest_Delete(&request_); }
  StorageRequest* get() const { return request_; }

 private:
  StorageRequest* request_;
};

class HttpStoragePeer : public ::testing::Test {
 protected:
  void SetUp() override { tree_ = dir_ / "tree/"; }
  void TearDown() override {
    Storage_Shutdown(&storage_);
    main().PumpUntil([&] { return main().Pump(); }, 2000);
    Storage_SetInterface(&storage_, nullptr);
    main().Pump();
  }
  test::MainThread& main() { return meta_.main(); }

  // The producer's tree and metafile (pieces of `piece_size`).
  void Produce(int piece_size) {
    bundle_ = test::producer::Bundle(tree_, dir_ / "bundle/",
                                     "--piece-size " + std::to_string(piece_size) + " --padding file --align 512");
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
  }
  int Pieces() { return MetaFile_GetPieceList(meta_.get())->GetCount(); }
  std::string Digest(int index) { return MetaFile_GetPieceList(meta_.get())->GetDigestStringByIndex(index); }
  std::string PiecePath(int index) { return "pieces/" + Digest(index).substr(0, 2) + "/" + Digest(index) + ".kelvopiece"; }

  // nginx logging each request's address and Range header.
  void StartNginx(const std::string& server = "", const std::string& http = "") {
    test::NginxPeer::Options options;
    options.http = "log_format ranges '$request_uri $http_range';\n" + http;
    options.server = "access_log " + (dir_ / "access.log") + " ranges;\n" + server;
    nginx_ = std::make_unique<test::NginxPeer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
  }
  // The access log once it holds the `count` requests the test made.
  std::vector<std::string> AccessLog(size_t count) { return test::AccessLogLines(dir_ / "access.log", count); }
  // Every piece of the bundle in `form`, where the piece server keeps it.
  void ServePieces(const std::string& form) {
    for (int i = 0; i < Pieces(); ++i) {
      const std::string path = nginx_->root() + PiecePath(i);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      const Bytes bytes = bundle_.Piece(i, form);
      ASSERT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
    }
  }

  bool Configure(const std::string& storage_config, base::Storage* target = nullptr) {
    void* config = Dictionary_Create();
    core::JSON(config).Load(std::string(R"({"storage":{"pieceFormat":")") + kPieceFormat + R"(","deltaFormat":")" +
                            kDeltaFormat + "\"}}");
    void* storage = Dictionary_Create();
    core::JSON(storage).Load(storage_config);
    const bool ok = Storage_Configure(target != nullptr ? target : &storage_, config, storage, nullptr);
    Dictionary_Release(&config);
    Dictionary_Release(&storage);
    return ok;
  }
  void ConfigurePieces(const std::string& url, const std::string& source = "") {
    ASSERT_TRUE(Configure(R"({"type":"httpPiece","flags":"pad","url":")" + url + R"(","source":")" + source + "\"}"));
    Storage_SetPassword(&storage_, "secret");
  }

  // Starts a Get of the request; its outcome arrives in `outcome`.
  void Start(StorageRequest* request, Recorder::Outcome* outcome) {
    Recorder::Call([&] { return Storage_Get(&storage_, request, nullptr, outcome, Recorder::Callback); });
  }
  int Fetch(StorageRequest* request) {
    Recorder::Outcome outcome;
    Start(request, &outcome);
    EXPECT_TRUE(Recorder::Wait(main(), {&outcome}));
    EXPECT_EQ(outcome.calls, 1);
    return outcome.code;
  }
  // Pumps until a body block has reached the storage.
  void WaitForBytes() {
    const double before = Storage_GetIOTime(&storage_);
    EXPECT_TRUE(main().PumpUntil([&] { return Storage_GetIOTime(&storage_) > before; }));
  }

  test::TempDir dir_;
  test::ScopedMetaFile meta_;
  std::string tree_;
  test::producer::Bundle bundle_;
  std::unique_ptr<test::NginxPeer> nginx_;
  base::Storage storage_;
};

TEST_F(HttpStoragePeer, PiecesInEveryFormAtTheirAddresses) {
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  StartNginx();
  ConfigurePieces(nginx_->Url("/"));
  for (const char* form : {"headed", "gzip", "aes"}) {
    SCOPED_TRACE(form);
    ServePieces(form);
    for (int i = 0; i < Pieces(); ++i) {
      ScopedRequest request(meta_.get(), i);
      ASSERT_EQ(Fetch(request.get()), 0) << "piece " << i;
      EXPECT_EQ(test::storage::Content(request.get()), bundle_.Piece(i, "bare")) << "piece " << i;
    }
  }
  const std::vector<std::string> lines = AccessLog(size_t(3 * Pieces()));
  ASSERT_EQ(lines.size(), size_t(3 * Pieces()));
  EXPECT_EQ(lines[0], "/" + PiecePath(0) + " -") << "no range: the whole piece";
}

TEST_F(HttpStoragePeer, DeltaAddressWithSourceAndDeltasAllowed) {
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  StartNginx();
  ConfigurePieces(nginx_->Url("/"), "local-7");
  ScopedRequest delta(meta_.get(), 1, true);
  EXPECT_EQ(Fetch(delta.get()), 404);
  ScopedRequest plain(meta_.get(), 1, false);
  EXPECT_EQ(Fetch(plain.get()), 404);
  EXPECT_EQ(AccessLog(2), (std::vector<std::string>{"/delta/version-1/local-7/" + Digest(1) + ".kelvodelta -",
                                                   "/" + PiecePath(1) + " -"}));
  void* dump = Dictionary_Create();
  Storage_Dump(&storage_, dump);
  EXPECT_EQ(*Dictionary_GetStringByKey(dump, "type"), "httpPiece");
  int last = 0;
  EXPECT_TRUE(Dictionary_GetInt32ByKey(dump, "lastError", &last));
  EXPECT_EQ(last, 404);
  Dictionary_Release(&dump);
}

TEST_F(HttpStoragePeer, AnswersThatAreNotPieces) {
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  StartNginx("location = /" + [&] {
    // Piece 0 answers 300: no error, no body, so its digest fails.
    const base::PieceList& pieces = *MetaFile_GetPieceList(meta_.get());
    const std::string digest = pieces.GetDigestStringByIndex(0);
    return "pieces/" + digest.substr(0, 2) + "/" + digest + ".kelvopiece { return 300; }";
  }());
  ServePieces("headed");
  // Piece 1 is longer than the piece and the spare bytes; piece 2 is
  // missing; piece 4 is a header that announces gzip and no body at all.
  ASSERT_TRUE(test::WriteFile(nginx_->root() + PiecePath(1), std::string(4096 + 8192 + 1, 'x')));
  std::filesystem::remove(nginx_->root() + PiecePath(2));
  ASSERT_TRUE(test::WriteFile(nginx_->root() + PiecePath(4), std::string("\x6e\x2b\x3b\x61\x00\x02", 6)));
  ConfigurePieces(nginx_->Url("/"));
  const struct {
    int index;
    int code;
  } rows[] = {{0, kWebGetErrorHashFailure}, {1, kWebGetErrorSizeLimit}, {2, 404}, {3, 0}, {4, kWebGetErrorCompression}};
  for (const auto& row : rows) {
    ScopedRequest request(meta_.get(), row.index);
    EXPECT_EQ(Fetch(request.get()), row.code) << "piece " << row.index;
  }
}

TEST_F(HttpStoragePeer, PartialContentWithoutRangeIsThePiece) {
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  test::PythonHttpPeer python;
  ASSERT_TRUE(python.ok());
  const Bytes piece = bundle_.Piece(2, "headed");
  python.Answer("/" + PiecePath(2), {{206, {}, std::string(piece.begin(), piece.end())}});
  ConfigurePieces(python.Url("/"));
  ScopedRequest request(meta_.get(), 2);
  EXPECT_EQ(Fetch(request.get()), 0);
  ASSERT_EQ(python.Count("/" + PiecePath(2)), 1);
  EXPECT_EQ(python.Requests()[0].headers.count("range"), 0u);
}

// Slow answers: the first 8 KiB at once, then 48 KiB a second.
constexpr const char* kSlow = "limit_rate_after 8k; limit_rate 48k;";

TEST_F(HttpStoragePeer, PauseAndResumeRefetchFromTheStart) {
  test::producer::MakeTree(tree_, 1);
  Produce(65536);
  StartNginx(kSlow);
  ServePieces("headed");
  ConfigurePieces(nginx_->Url("/"));
  ScopedRequest request(meta_.get(), 0);
  Recorder::Outcome outcome;
  Start(request.get(), &outcome);
  WaitForBytes();
  Storage_SetActive(&storage_, false);
  main().Pump();
  EXPECT_EQ(outcome.calls, 0);
  Storage_SetActive(&storage_, true);
  ASSERT_TRUE(Recorder::Wait(main(), {&outcome}));
  // Appending the second attempt to the first one's bytes fails the digest.
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(test::storage::Content(request.get()), bundle_.Piece(0, "bare"));
  EXPECT_EQ(AccessLog(2), (std::vector<std::string>(2, "/" + PiecePath(0) + " -")));
}

TEST_F(HttpStoragePeer, ShutdownEndsEachTransferOnce) {
  test::producer::MakeTree(tree_, 1);
  Produce(65536);
  StartNginx(kSlow);
  ServePieces("headed");
  ConfigurePieces(nginx_->Url("/"));
  ASSERT_GE(Pieces(), 2);
  std::vector<std::unique_ptr<ScopedRequest>> requests;
  std::vector<Recorder::Outcome> outcomes(static_cast<size_t>(Pieces()));
  for (int i = 0; i < Pieces(); ++i) {
    requests.push_back(std::make_unique<ScopedRequest>(meta_.get(), i));
    Start(requests.back()->get(), &outcomes[size_t(i)]);
  }
  WaitForBytes();
  Storage_Shutdown(&storage_);
  std::vector<Recorder::Outcome*> all;
  for (Recorder::Outcome& outcome : outcomes) all.push_back(&outcome);
  ASSERT_TRUE(Recorder::Wait(main(), all));
  main().Pump();
  for (const Recorder::Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, kWebGetErrorStorage);
    EXPECT_EQ(outcome.sub_code, kStorageSubShutdown);
  }
}

// The storage owned by a thread apart from main, as the repository runs
// it: Gets and Shutdown on the owner, transfers on the main thread. A
// shutdown while every transfer is under way ends each Get once, with
// 989/1, on the owner; nothing arrives afterwards, and the requests' buffers
// can go at once.
using HttpStorageConcurrencyPeer = HttpStoragePeer;

TEST_F(HttpStorageConcurrencyPeer, ShutdownMidTransferOnTheOwnerThread) {
  test::producer::MakeTree(tree_, 1);
  Produce(65536);
  StartNginx(kSlow);
  ServePieces("headed");
  ASSERT_GE(Pieces(), 2);
  struct Owner {
    std::function<bool(base::Storage*)> configure;
    MetaFile* metafile;
    struct Outcome {
      std::atomic<int> calls{0};
      int code = -1;
      int sub_code = -1;
      bool on_owner = false;
    };
    std::vector<Outcome> outcomes;
    bool bytes_arrived = false;
    int late_calls = 0;
    std::atomic<bool> done{false};
  } owner{[this](base::Storage* storage) {
             return Configure(R"({"type":"httpPiece","flags":"pad","url":")" + nginx_->Url("/") + R"(","source":""})",
                              storage);
           },
           meta_.get(), std::vector<Owner::Outcome>(size_t(Pieces()))};
  void* thread = nullptr;
  ASSERT_TRUE(Thread_Begin(&thread, &owner, [](void* user) -> void* {
    auto* owner = static_cast<Owner*>(user);
    // Ticks the owner's queue until `done` holds or ten seconds pass.
    const auto tick_until = [](const std::function<bool()>& done) {
      const double end = Time_GetCurrent() + 10;
      while (!done() && Time_GetCurrent() < end) {
        Thread_Tick();
        Thread_Wait(50);
      }
      return done();
    };
    {
      base::Storage storage;
      EventQueue* queue = Thread_GetEventQueue(Thread_GetCurrentId());
      Storage_SetEventQueue(&storage, queue);
      EXPECT_TRUE(owner->configure(&storage));
      std::vector<StorageRequest*> requests;
      for (size_t i = 0; i < owner->outcomes.size(); ++i) {
        requests.push_back(StorageRequest_Create());
        StorageRequest_SetMetaFileHandle(requests.back(), owner->metafile);
        StorageRequest_IndexAdd(requests.back(), int32_t(i));
        StorageRequest_Alloc(requests.back());
        Storage_Get(&storage, requests.back(), nullptr, &owner->outcomes[i],
                    [](base::StorageOperations*, void* user, StorageRequest*, int code, int sub_code) {
                      auto* outcome = static_cast<Owner::Outcome*>(user);
                      outcome->code = code;
                      outcome->sub_code = sub_code;
                      outcome->on_owner = Thread_GetCurrentId() != Thread_GetMainId();
                      outcome->calls.fetch_add(1);
                      return true;
                    });
      }
      const double before = Storage_GetIOTime(&storage);
      owner->bytes_arrived = tick_until([&] { return Storage_GetIOTime(&storage) > before; });
      Storage_Shutdown(&storage);
      tick_until([&] {
        for (const Owner::Outcome& outcome : owner->outcomes)
          if (outcome.calls.load() == 0) return false;
        return Storage_GetPendingRequests(&storage) == 0;
      });
      // The buffers go at once: a late body block would land in freed memory.
      for (StorageRequest*& request : requests) StorageRequest_Delete(&request);
      int before_late = 0;
      for (const Owner::Outcome& outcome : owner->outcomes) before_late += outcome.calls.load();
      // A few more turns of the owner's queue bring nothing.
      for (int i = 0; i < 5; ++i) {
        Thread_Tick();
        Thread_Wait(10);
      }
      int after = 0;
      for (const Owner::Outcome& outcome : owner->outcomes) after += outcome.calls.load();
      owner->late_calls = after - before_late;
      Storage_SetInterface(&storage, nullptr);
      EventQueue_Release(&queue);
    }
    owner->done.store(true);
    return nullptr;
  }));
  // The main thread runs the transfers until the owner is done.
  EXPECT_TRUE(main().PumpUntil([&] { return owner.done.load(); }, 30000));
  ASSERT_TRUE(Thread_Join(10000, &thread));
  EXPECT_TRUE(owner.bytes_arrived);
  EXPECT_EQ(owner.late_calls, 0);
  for (const Owner::Outcome& outcome : owner.outcomes) {
    EXPECT_EQ(outcome.calls.load(), 1);
    EXPECT_EQ(outcome.code, kWebGetErrorStorage);
    EXPECT_EQ(outcome.sub_code, kStorageSubShutdown);
    EXPECT_TRUE(outcome.on_owner);
  }
}

// The files of a tree served as they are.
class FileServerPeer : public HttpStoragePeer {
 protected:
  void SetUp() override {
    StartNginx("", "");
    tree_ = nginx_->root();
  }
  void ConfigureFiles() { ASSERT_TRUE(Configure(R"({"type":"http","url":")" + nginx_->Url("/") + "\"}")); }
  int FetchAll() {
    int failed = 0;
    for (int i = 0; i < Pieces(); ++i) {
      ScopedRequest request(meta_.get(), i);
      const int code = Fetch(request.get());
      if (code != 0) failed = code;
    }
    return failed;
  }
};

TEST_F(FileServerPeer, WholeFilesWithoutRangeAndRegionsExactly) {
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  ConfigureFiles();
  EXPECT_EQ(FetchAll(), 0);
  // Complete once the last region of "d/e/deep.bin" is logged.
  const std::vector<std::string> lines = test::AccessLogLines(dir_ / "access.log", [](const auto& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.ends_with("-69999"); });
  });
  // "d/small.txt" (700 bytes) lies in one piece: no range.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/d/small.txt -"), lines.end());
  // "d/e/deep.bin" (70000 bytes) spans pieces: every region asks for exactly
  // its bytes, and together they cover the file once.
  int64_t covered = 0;
  for (const std::string& line : lines) {
    if (line.rfind("/d/e/deep.bin bytes=", 0) != 0) continue;
    long long first = 0, last = 0;
    ASSERT_EQ(sscanf(line.c_str(), "/d/e/deep.bin bytes=%lld-%lld", &first, &last), 2) << line;
    EXPECT_EQ(first, covered) << line;
    covered = last + 1;
  }
  EXPECT_EQ(covered, 70000);
}

TEST_F(FileServerPeer, NamesAreEncodedSegmentBySegment) {
  for (const char* name : {"a#b", "q?x=1", "p%41", "two words", "\xc3\xbc" "ber/n\xc3\xa4me", "plain"}) {
    const std::string path = tree_ + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const Bytes bytes = test::RandomBytes(3000, uint32_t(std::string(name).size()));
    ASSERT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
  }
  // "a" and "p" exist too: a name cut at "#" or "?", or "%41" decoded,
  // would fetch them and fail the digest.
  ASSERT_TRUE(test::WriteFile(tree_ + "a", "wrong"));
  ASSERT_TRUE(test::WriteFile(tree_ + "q", "wrong"));
  ASSERT_TRUE(test::WriteFile(tree_ + "pA", "wrong"));
  Produce(4096);
  ConfigureFiles();
  EXPECT_EQ(FetchAll(), 0);
}

TEST_F(FileServerPeer, ServerWithoutRangesFailsCleanly) {
  nginx_.reset();
  StartNginx("max_ranges 0;");
  tree_ = nginx_->root();
  test::producer::MakeTree(tree_, 1);
  Produce(4096);
  ConfigureFiles();
  // A piece inside "d/e/deep.bin": the whole file comes back to a range.
  const base::FileListMember* deep = MetaFile_GetFileList(meta_.get())->FindByName("d/e/deep.bin");
  ASSERT_NE(deep, nullptr);
  const int index = int((deep->offset + 8192) / 4096);
  ScopedRequest request(meta_.get(), index);
  EXPECT_EQ(Fetch(request.get()), kWebGetErrorRangeNotSupported);
  ScopedRequest put(meta_.get(), index);
  Recorder::Outcome outcome;
  Recorder::Call([&] { return Storage_Put(&storage_, put.get(), &outcome, Recorder::Callback); });
  ASSERT_TRUE(Recorder::Wait(main(), {&outcome}));
  EXPECT_EQ(outcome.code, kStorageUnsupported);
}

}  // namespace
