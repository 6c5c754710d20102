// The copy engine end to end: pieces from nginx as a piece server through
// the HTTP piece storage into a file storage, as the repository will run
// it: a first install equals the producer's tree; an update to the next
// version skips what is in place and, with the cleanup of what it dropped,
// equals the next tree; a damaged piece on the server fails its digest
// until the server is mended; an update by delta pieces against the
// installed tree lands in a file-piece pending store first and is then
// applied in place, both stores cleaned afterwards.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "base/storage/storagedelta.h"
#include "core/aio/asyncfile.h"
#include "core/threads/thread.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/time.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/piece_server.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/nginx_peer.h"

namespace {

namespace fs = std::filesystem;

// A piece server on 127.0.0.1 that can hold an answer back: each request
// for a path is answered with that path's body, or the body given for that
// one request, and the connection closed; a held answer waits until the
// test lets it go. One thread per connection, so a held answer keeps no
// other one waiting.
class HoldingServer {
 public:
  explicit HoldingServer(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~HoldingServer() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    for (std::thread& connection : connections_) connection.join();
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Holds the answer to the `nth` request (from 1) for `path`, and
  // answers it with `body`.
  void Hold(const std::string& path, int nth, const std::string& body) {
    std::lock_guard guard(lock_);
    held_.insert({path, nth});
    once_[{path, nth}] = body;
  }
  void Release(const std::string& path, int nth) {
    {
      std::lock_guard guard(lock_);
      held_.erase({path, nth});
    }
    changed_.notify_all();
  }
  int Received(const std::string& path) {
    std::lock_guard guard(lock_);
    return received_[path];
  }
  // Waits until `count` answers for `path` are written whole.
  bool WaitSent(const std::string& path, int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return sent_[path] >= count; });
  }

 private:
  void Accept() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::lock_guard guard(lock_);
      if (stopping_) {
        ::close(connection);
        return;
      }
      connections_.emplace_back([this, connection] { Serve(connection); });
    }
  }
  void Serve(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, size_t(got));
    }
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::unique_lock guard(lock_);
    const std::pair<std::string, int> key{path, ++received_[path]};
    changed_.notify_all();
    changed_.wait(guard, [&] { return stopping_ || held_.count(key) == 0; });
    const auto once = once_.find(key);
    const auto body = bodies_.find(path);
    const std::string* chosen = once != once_.end() ? &once->second : body != bodies_.end() ? &body->second : nullptr;
    const std::string answer = chosen == nullptr
                                   ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                   : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(chosen->size()) +
                                         "\r\nConnection: close\r\n\r\n" + *chosen;
    const bool stopping = stopping_;
    guard.unlock();
    for (size_t done = 0; !stopping && done < answer.size();) {
      const ssize_t wrote = ::send(connection, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      done += size_t(wrote);
    }
    ::close(connection);
    guard.lock();
    ++sent_[path];
    changed_.notify_all();
  }

  const std::map<std::string, std::string> bodies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::set<std::pair<std::string, int>> held_;
  std::map<std::pair<std::string, int>, std::string> once_;
  std::map<std::string, int> received_;
  std::map<std::string, int> sent_;
};

class CopyInstallPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    test::NginxPeer::Options options;
    options.http = "log_format uris '$request_uri';\n";
    options.server = "access_log " + (dir_ / "access.log") + " uris;\n";
    nginx_ = std::make_unique<test::NginxPeer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    slots_ = RequestSlots_Create();
    RequestSlots_Resize(slots_, 12);
    RequestSlots_SetThreadId(slots_, Thread_GetCurrentId());
  }
  void TearDown() override {
    for (base::Storage* storage : {&remote_, &local_}) Storage_Shutdown(storage);
    main().PumpUntil([&] { return Storage_GetPendingRequests(&remote_) + Storage_GetPendingRequests(&local_) == 0; },
                     5000);
    Storage_SetInterface(&remote_, nullptr);
    main().Pump();
    Storage_SetInterface(&local_, nullptr);
    RequestSlots_Delete(&slots_);
    AsyncFile_Remove();
  }
  test::MainThread& main() { return v1_.main(); }

  // Version `seed` of the tree, its metafile and its pieces on the server.
  void Produce(const std::string& name, uint32_t seed, test::ScopedMetaFile* meta, bool drop_run = false,
               const std::string& form = "gzip") {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    if (drop_run) fs::remove(tree + "run.sh");
    test::producer::Bundle& bundle = bundles_[name];
    bundle = test::producer::Bundle(tree, dir_ / (name + "-bundle/"),
                                    "--piece-size 4096 --padding file --align 512 --id " + name);
    ASSERT_TRUE(bundle.ok());
    ASSERT_EQ(meta->LoadPath(bundle.meta()), 0);
    test::pieces::ServePieces(bundle, meta->get(), nginx_->root(), form);
  }
  // A tree `name` of `count` small files in 16 folders (random bytes, 100
  // to 2,100 long, all of one time), in pieces of `piece_size`: many files
  // to a piece; its metafile in `meta` (v1 when null). With `changed` > 0
  // every so many files have 16 bytes in their middle changed and a later
  // time.
  void ProduceManyFiles(int count, int piece_size, const std::string& name = "many",
                        test::ScopedMetaFile* meta = nullptr, int changed = 0) {
    if (meta == nullptr) meta = &v1_;
    const std::string tree = dir_ / (name + "/");
    const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes = test::RandomBytes(size_t(100 + (i * 37) % 2000), uint32_t(i + 1));
      const bool change = changed > 0 && i % changed == 0;
      if (change) std::fill_n(bytes.begin() + std::ptrdiff_t(bytes.size() / 2), 16, uint8_t('C'));
      const std::string folder = tree + "f" + std::to_string(i % 16) + "/";
      fs::create_directories(folder);
      const std::string path = folder + std::to_string(i) + ".bin";
      ASSERT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
      fs::last_write_time(path, change ? time + std::chrono::seconds(60) : time);
    }
    test::producer::Bundle& bundle = bundles_[name];
    bundle = test::producer::Bundle(tree, dir_ / (name + "-bundle/"), "--piece-size " + std::to_string(piece_size) +
                                                                          " --padding file --align 512 --id " + name);
    ASSERT_TRUE(bundle.ok());
    ASSERT_EQ(meta->LoadPath(bundle.meta()), 0);
    test::pieces::ServePieces(bundle, meta->get(), nginx_->root(), "gzip");
  }
  // Every piece of `to` as a delta against a run of `from`'s pieces, at the
  // piece server's delta address.
  void ProduceDeltas(const std::string& to, MetaFile* to_meta, const std::string& from, MetaFile* from_meta) {
    test::pieces::ServeDeltas(dir_, nginx_->root(), bundles_[to], to_meta, bundles_[from], from_meta);
  }
  int Requests(const std::string& prefix) {
    std::istringstream in(test::ReadFile(dir_ / "access.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
  }
  std::string PiecePath(MetaFile* meta, int i) { return test::pieces::PiecePath(nginx_->root(), meta, i); }
  void Configure(base::Storage* storage, const std::string& storage_config, int* flags = nullptr) {
    ASSERT_TRUE(test::copy::ConfigureStorage(storage, storage_config, flags));
  }
  void ConfigureStorages() {
    int flags = 0;
    Configure(&local_, R"({"type":"file","path":")" + out() + "\"}", &flags);
    empty_ = (flags & kStorageConfigureEmpty) != 0;
    Configure(&remote_, R"({"type":"httpPiece","flags":"pad","url":")" + nginx_->Url("/") + R"(","source":""})");
  }
  std::string out() { return dir_ / "out/"; }
  // A fresh start: no destination, no pending store at `root`, and both
  // configured again.
  void StartOver(const std::string& pending_root, base::Storage* pending) {
    fs::remove_all(out());
    fs::remove_all(pending_root);
    ConfigureStorages();
    Configure(pending, R"({"type":"filePiece","flags":"pad","path":")" + pending_root + "\"}");
  }
  void Drop(base::Storage* storage) {
    Storage_Shutdown(storage);
    main().PumpUntil([&] { return Storage_GetPendingRequests(storage) == 0; }, 5000);
    Storage_SetInterface(storage, nullptr);
  }
  // A piece's bytes behind a gzip header (pad, gzip), as zlib data.
  static std::string Gzipped(const std::vector<uint8_t>& bytes) {
    uLongf length = compressBound(uLong(bytes.size()));
    std::string packed(length, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, bytes.data(), uLong(bytes.size()));
    return std::string("\x6e\x2b\x3b\x61\x00\x03", 6) + packed.substr(0, length);
  }
  // A piece of v1 that holds a whole file (its data and padding), and the
  // file's name; -1 when none does.
  int PieceWithWholeFile(std::string* name) {
    const base::PieceList& pieces = *MetaFile_GetPieceList(v1_.get());
    for (const base::FileListMember& file : MetaFile_GetFileList(v1_.get())->members) {
      if (file.size <= 16 || file.IsSymLink()) continue;
      const int32_t piece = int32_t(file.offset / pieces.GetPieceSize());
      if (file.End() <= pieces.GetStartOffset(piece) + pieces.GetPieceSize()) {
        *name = file.name;
        return piece;
      }
    }
    return -1;
  }

  // One copy of `target` into the local storage (over `installed`, or a
  // first install), as the copy step sets it up; the codes it failed with.
  // `flags` 0: the copy step's own choice for an in-place copy.
  // `drive`: takes the engine's first steps itself.
  std::vector<int> Copy(MetaFile* target, MetaFile* installed, const std::function<void()>& on_error = {},
                        uint8_t flags = 0, base::Storage* pending = nullptr,
                        const std::function<void(StorageCopy*)>& drive = {}) {
    StorageCopy* copy = StorageCopy_Create();
    StorageCopy_SetDestHandle(copy, &local_);
    if (pending != nullptr) StorageCopy_SetPendingHandle(copy, pending);
    StorageCopy_SetSourceMetaFileHandle(copy, target);
    StorageCopy_SetDestMetaFileHandle(copy, installed);
    if (flags == 0) {
      flags = base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut;
      if (empty_) flags &= uint8_t(~base::kStorageCopyCheckDest);
      if (installed != nullptr) flags |= base::kStorageCopyAutoMask;
    }
    StorageCopy_SetFlags(copy, flags);
    StorageCopy_SetRequests(copy, RequestSlots_GetCount(slots_));
    StorageCopy_SetRequestAcquireCallback(copy, slots_, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy, slots_, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    StorageCopy_SetSourceCallback(copy, &remote_, [](StorageCopy*, void* user) { return static_cast<base::Storage*>(user); });
    struct Errors {
      std::vector<int> codes;
      const std::function<void()>* on_error;
    } errors{{}, &on_error};
    StorageCopy_SetErrorCallback(copy, &errors,
                                 [](StorageCopy*, void* user, StorageRequest*, int origin, int32_t, int32_t, int type,
                                    int code, int, double*) {
                                   // The apply looks for every piece in the pending store first.
                                   if (origin == base::kStorageCopyOriginPending && type == base::kStorageCopyTypeGet)
                                     return base::kStorageCopyResponseIgnore;
                                   auto* errors = static_cast<Errors*>(user);
                                   errors->codes.push_back(code);
                                   if (*errors->on_error) (*errors->on_error)();
                                   // A write in place is tried again; a local piece that
                                   // fails its check is fetched.
                                   if (origin == base::kStorageCopyOriginLocal && type == base::kStorageCopyTypePut)
                                     return base::kStorageCopyResponseRetry;
                                   return origin == base::kStorageCopyOriginLocal ? base::kStorageCopyResponseIgnore
                                                                                  : base::kStorageCopyResponseReset;
                                 });
    StorageCopy_Configure(copy);
    StorageCopy_Start(copy);
    if (drive) drive(copy);
    EXPECT_TRUE(main().PumpUntil([&] {
      StorageCopy_Process(copy);
      main().Pump();
      return StorageCopy_IsComplete(copy);
    }));
    EXPECT_EQ(StorageCopy_GetPiecesComplete(copy), MetaFile_GetPieceList(target)->GetCount());
    last_written_ = StorageCopy_GetPiecesWritten(copy);
    last_skipped_ = StorageCopy_GetPiecesSkipped(copy);
    StorageCopy_Delete(&copy);
    return errors.codes;
  }

  void Cleanup(base::Storage* storage, MetaFile* source, MetaFile* dest) {
    StorageCleanup* cleanup = StorageCleanup_Create();
    StorageCleanup_SetStorageHandle(cleanup, storage);
    StorageCleanup_SetSourceMetaFileHandle(cleanup, source);
    if (dest != nullptr) {
      StorageCleanup_SetDestMetaFileHandle(cleanup, dest);
    } else {
      StorageCleanup_SetBlankDestMetaFileHandle(cleanup);
    }
    StorageCleanup_Start(cleanup);
    EXPECT_TRUE(main().PumpUntil([&] {
      StorageCleanup_Process(cleanup);
      main().Pump();
      return StorageCleanup_IsComplete(cleanup);
    }));
    StorageCleanup_Delete(&cleanup);
  }

  test::TempDir dir_;
  std::map<std::string, test::producer::Bundle> bundles_;
  test::ScopedMetaFile v1_;
  std::unique_ptr<test::NginxPeer> nginx_;
  RequestSlots* slots_ = nullptr;
  base::Storage remote_;
  base::Storage local_;
  bool empty_ = false;
  int last_written_ = 0;
  int last_skipped_ = 0;
};

// Owner, main and pool threads at once: also run under the thread sanitizer.
using CopyInstallConcurrencyPeer = CopyInstallPeer;

TEST_F(CopyInstallConcurrencyPeer, FirstInstallThenUpdateWithCleanup) {
  Produce("v1", 1, &v1_);
  ConfigureStorages();
  EXPECT_TRUE(empty_);
  EXPECT_EQ(Copy(v1_.get(), nullptr), std::vector<int>{});
  EXPECT_EQ(last_written_, MetaFile_GetPieceList(v1_.get())->GetCount());
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());

  test::ScopedMetaFile v2(&main());
  Produce("v2", 2, &v2, true);
  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  empty_ = false;
  // The changed pieces fail their check in place and are fetched.
  const std::vector<int> codes = Copy(v2.get(), v1_.get());
  EXPECT_EQ(codes, std::vector<int>(size_t(last_written_), kWebGetErrorHashFailure));
  EXPECT_GT(last_skipped_, 0) << "pieces in place are not fetched";
  EXPECT_GT(last_written_, 0);
  Cleanup(&local_, v1_.get(), v2.get());
  test::tree::ExpectEqualTrees(dir_ / "v2/", out());
}

TEST_F(CopyInstallConcurrencyPeer, DamagedServerPieceFailsUntilMended) {
  Produce("v1", 1, &v1_);
  ConfigureStorages();
  const std::string damaged = PiecePath(v1_.get(), 2);
  const std::string good = test::ReadFile(damaged);
  ASSERT_TRUE(test::WriteFile(damaged, std::string(good.size(), 'x')));
  int failures = 0;
  const std::vector<int> codes = Copy(v1_.get(), nullptr, [&] {
    if (++failures == 3) {
      ASSERT_TRUE(test::WriteFile(damaged, good));
    }
  });
  EXPECT_EQ(codes, std::vector<int>(3, kWebGetErrorHashFailure));
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());
}

// A piece streams into its place as it arrives, before its digest is
// known; one that fails its digest counts for nothing: the file that lies
// wholly in it is not completed (only its partial file holds the failed
// bytes) until the mended piece has landed and verified. Damaged pieces:
// one byte changed, plain and inflated on the way; an empty gzip body; a
// delta header with nothing behind it, taken whole.
TEST_F(CopyInstallConcurrencyPeer, AFailedPieceInPlaceCountsForNothing) {
  Produce("v1", 1, &v1_, false, "bare");
  std::string name;
  const int index = PieceWithWholeFile(&name);
  ASSERT_GE(index, 0);
  const test::producer::Bundle& bundle = bundles_["v1"];
  const std::string path = PiecePath(v1_.get(), index);
  const std::string good = test::ReadFile(path);
  const auto flipped = [&](std::vector<uint8_t> bytes) {
    bytes[bytes.size() / 2] ^= 1;
    return bytes;
  };
  const std::vector<uint8_t> padded = bundle.Piece(index, "bare", "padded");
  const std::vector<uint8_t> plain_flipped = flipped(padded);
  const struct {
    const char* what;
    std::string body;
    int code;
  } cases[] = {
      {"plain", std::string(plain_flipped.begin(), plain_flipped.end()), kWebGetErrorHashFailure},
      {"gzip", Gzipped(flipped(padded)), kWebGetErrorHashFailure},
      {"empty gzip", std::string("\x6e\x2b\x3b\x61\x00\x02", 6), kWebGetErrorCompression},
      {"empty delta", std::string("\x6e\x2b\x3b\x61\x00\x05\x00\x00\x00\x00\x01", 11), kWebGetErrorHashFailure},
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.what);
    fs::remove_all(out());
    ConfigureStorages();
    ASSERT_TRUE(test::WriteFile(path, damaged.body));
    bool partial_seen = false;
    const std::vector<int> codes = Copy(v1_.get(), nullptr, [&] {
      EXPECT_FALSE(fs::exists(out() + name)) << "a file of a failed piece is not completed";
      partial_seen |= fs::exists(out() + name + ".kelvopartial");
      ASSERT_TRUE(test::WriteFile(path, good));
    });
    EXPECT_EQ(codes, std::vector<int>{damaged.code});
    if (damaged.code == kWebGetErrorHashFailure && std::string(damaged.what) != "empty delta") {
      EXPECT_TRUE(partial_seen) << "the piece streamed into its place";
    }
    test::tree::ExpectEqualTrees(dir_ / "v1/", out());
  }
}

// A gzip piece larger than a stream block inflates on the worker of the
// piece server's storage or, every second piece by index, of the target's.
// Either way, in place and into the pending store, the install equals the
// tree, and a damaged piece of the second kind fails its digest and counts
// for nothing until the server is mended.
TEST_F(CopyInstallConcurrencyPeer, LargeGzipPiecesInflateOnEitherPool) {
  const std::string tree = dir_ / "v1/";
  test::producer::MakeTree(tree, 1);
  const std::vector<uint8_t> big = test::RandomBytes(900000, 99);
  ASSERT_TRUE(test::WriteFile(tree + "big.bin", std::string(big.begin(), big.end())));
  test::producer::Bundle& bundle = bundles_["v1"];
  bundle = test::producer::Bundle(tree, dir_ / "v1-bundle/", "--piece-size 262144 --padding file --align 512 --id v1");
  ASSERT_TRUE(bundle.ok());
  ASSERT_EQ(v1_.LoadPath(bundle.meta()), 0);
  test::pieces::ServePieces(bundle, v1_.get(), nginx_->root(), "gzip");
  ASSERT_GE(MetaFile_GetPieceList(v1_.get())->GetCount(), 4);
  const int index = 1;
  const std::string path = PiecePath(v1_.get(), index);
  const std::string good = test::ReadFile(path);
  const std::vector<uint8_t> padded = bundle.Piece(index, "bare", "padded");
  std::vector<uint8_t> flipped = padded;
  flipped[flipped.size() / 2] ^= 1;
  const std::string damaged = Gzipped(flipped);
  const std::string pending_root = dir_ / "pending/";
  for (const bool pending_mode : {false, true}) {
    SCOPED_TRACE(pending_mode ? "pending store" : "in place");
    for (const bool damage : {false, true}) {
      SCOPED_TRACE(damage ? "a damaged piece" : "every piece sound");
      base::Storage pending;
      StartOver(pending_root, &pending);
      ASSERT_TRUE(test::WriteFile(path, damage ? damaged : good));
      const std::vector<int> codes =
          Copy(v1_.get(), nullptr, [&] { ASSERT_TRUE(test::WriteFile(path, good)); },
               pending_mode ? uint8_t(base::kStorageCopyGetSource | base::kStorageCopyPut | base::kStorageCopyPendingMode)
                            : uint8_t(0),
               pending_mode ? &pending : nullptr);
      EXPECT_EQ(codes, damage ? std::vector<int>{kWebGetErrorHashFailure} : std::vector<int>{});
      if (pending_mode) {
        const std::string piece_file = test::pieces::PiecePath(pending_root, v1_.get(), index);
        EXPECT_EQ(test::ReadFile(piece_file), std::string(padded.begin(), padded.end()));
      } else {
        test::tree::ExpectEqualTrees(tree, out());
      }
      Drop(&pending);
    }
  }
}

// In pending mode a piece streams into its piece file of a file-piece
// pending store as it arrives. One that fails its digest leaves no piece
// file; a piece file already there (a killed run's, or another piece's
// with the same digest) is replaced only by the verified piece, fetched
// whole. Either way the store ends with the piece in its padded layout.
TEST_F(CopyInstallConcurrencyPeer, AFailedPieceInThePendingStoreLeavesNothing) {
  Produce("v1", 1, &v1_, false, "bare");
  std::string name;
  const int index = PieceWithWholeFile(&name);
  ASSERT_GE(index, 0);
  const std::string path = PiecePath(v1_.get(), index);
  const std::string good = test::ReadFile(path);
  const std::vector<uint8_t> padded = bundles_["v1"].Piece(index, "bare", "padded");
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 1;
  const std::string pending_root = dir_ / "pending/";
  const std::string piece_file = test::pieces::PiecePath(pending_root, v1_.get(), index);
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a piece file left there" : "no piece file");
    base::Storage pending;
    StartOver(pending_root, &pending);
    if (leftover) {
      fs::create_directories(fs::path(piece_file).parent_path());
      ASSERT_TRUE(test::WriteFile(piece_file, "left by a killed run"));
    }
    ASSERT_TRUE(test::WriteFile(path, damaged));
    const std::vector<int> codes =
        Copy(v1_.get(), nullptr,
             [&] {
               if (leftover) {
                 EXPECT_EQ(test::ReadFile(piece_file), "left by a killed run");
               } else {
                 EXPECT_FALSE(fs::exists(piece_file)) << "a piece file of a failed piece is erased";
               }
               ASSERT_TRUE(test::WriteFile(path, good));
             },
             base::kStorageCopyGetSource | base::kStorageCopyPut | base::kStorageCopyPendingMode, &pending);
    EXPECT_EQ(codes, std::vector<int>{kWebGetErrorHashFailure});
    EXPECT_EQ(test::ReadFile(piece_file), std::string(padded.begin(), padded.end()));
    EXPECT_FALSE(fs::exists(out() + name)) << "the destination is left alone";
    // Streamed, the failed piece's bytes were written before they were
    // erased; taken whole, nothing was written but the pieces kept.
    int64_t kept = 0;
    for (const auto& entry : fs::recursive_directory_iterator(pending_root))
      if (entry.is_regular_file()) kept += int64_t(entry.file_size());
    const int64_t written = Storage_GetMeterRW(&pending)->GetOverallUsage().second;
    if (leftover) {
      EXPECT_EQ(written, kept);
    } else {
      EXPECT_GT(written, kept);
    }
    Drop(&pending);
  }
}

// A region that could not be written in place fails the piece's write;
// its retry fetches the piece again (the bytes went nowhere else), and it
// lands once the place can take it.
TEST_F(CopyInstallConcurrencyPeer, AWriteInPlaceThatFailedFetchesThePieceAgain) {
  Produce("v1", 1, &v1_, false, "bare");
  std::string name;
  const int index = PieceWithWholeFile(&name);
  ASSERT_GE(index, 0);
  ConfigureStorages();
  // A folder where the file's partial file goes refuses the writes.
  const std::string blocker = out() + name + ".kelvopartial";
  fs::create_directories(blocker);
  const int before = Requests("/pieces/");
  const std::vector<int> codes = Copy(v1_.get(), nullptr, [&] { fs::remove_all(blocker); });
  EXPECT_EQ(codes, std::vector<int>{kWebGetErrorOS});
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());
  // nginx logs after its answer: the last line may still be on its way.
  const int wanted = before + MetaFile_GetPieceList(v1_.get())->GetCount() + 1;
  test::AccessLogLines(dir_ / "access.log", [&](const std::vector<std::string>&) { return Requests("/pieces/") >= wanted; });
  EXPECT_EQ(Requests("/pieces/"), wanted) << "piece " << index << " was fetched again";
}

// More files than the process may open: with a soft limit of 256
// descriptors, a first install of 1,500 files (about 50 to a piece, twelve
// pieces in flight) and then a repair of a third of them, damaged in place,
// end with the producer's tree and no local error on the way: the storage
// holds its own few files open, never one per file in flight.
TEST_F(CopyInstallPeer, MoreFilesThanTheDescriptorLimitInstallAndRepair) {
  ProduceManyFiles(1500, 65536);
  ConfigureStorages();
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(Copy(v1_.get(), nullptr), std::vector<int>{});
  test::tree::ExpectEqualTrees(dir_ / "many/", out());

  int damaged = 0;
  for (const base::FileListMember& file : MetaFile_GetFileList(v1_.get())->members) {
    if (damaged * 3 >= int(MetaFile_GetFileList(v1_.get())->members.size())) break;
    const std::string path = out() + file.name;
    std::string bytes = test::ReadFile(path);
    bytes[bytes.size() / 2] ^= 0x55;
    ASSERT_TRUE(test::WriteFile(path, bytes));
    fs::last_write_time(path, fs::last_write_time(dir_ / ("many/" + file.name)));
    ++damaged;
  }
  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  // Every piece is checked in place; only the damaged ones fail and are
  // fetched again.
  const std::vector<int> codes =
      Copy(v1_.get(), v1_.get(), {}, base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut);
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_FALSE(codes.empty());
  EXPECT_EQ(codes, std::vector<int>(codes.size(), kWebGetErrorHashFailure));
  test::tree::ExpectEqualTrees(dir_ / "many/", out());
}

// An update that changes every tenth file of a tree of many small files
// (about 20 to a piece): nearly every piece holds a changed file and is
// fetched, yet only the changed files are written. Every other file keeps its inode
// and its status change time (no write, rename, truncation or new time),
// and the tree is the new one.
TEST_F(CopyInstallPeer, AnUpdateWritesOnlyTheFilesThatChanged) {
  ProduceManyFiles(400, 32768);
  ConfigureStorages();
  EXPECT_EQ(Copy(v1_.get(), nullptr), std::vector<int>{});
  test::tree::ExpectEqualTrees(dir_ / "many/", out());
  std::map<std::string, struct stat> before;
  for (const base::FileListMember& file : MetaFile_GetFileList(v1_.get())->members)
    ASSERT_EQ(::stat((out() + file.name).c_str(), &before[file.name]), 0) << file.name;

  test::ScopedMetaFile v2(&main());
  ProduceManyFiles(400, 32768, "many-2", &v2, 10);
  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  empty_ = false;
  const std::vector<int> codes = Copy(v2.get(), v1_.get());
  const int pieces = MetaFile_GetPieceList(v2.get())->GetCount();
  EXPECT_EQ(codes, std::vector<int>(codes.size(), kWebGetErrorHashFailure)) << "pieces that differ in place";
  EXPECT_EQ(last_written_, int(codes.size()));
  EXPECT_GT(last_written_, pieces / 2);
  test::tree::ExpectEqualTrees(dir_ / "many-2/", out());
  int changed = 0;
  for (const base::FileListMember& file : MetaFile_GetFileList(v2.get())->members) {
    SCOPED_TRACE(file.name);
    struct stat after;
    ASSERT_EQ(::stat((out() + file.name).c_str(), &after), 0);
    const struct stat& old = before[file.name];
    const bool touched = after.st_ctim.tv_sec != old.st_ctim.tv_sec || after.st_ctim.tv_nsec != old.st_ctim.tv_nsec;
    const std::string number = fs::path(file.name).stem();
    const bool change = std::stoi(number) % 10 == 0;
    EXPECT_EQ(after.st_ino, old.st_ino);
    EXPECT_EQ(touched, change);
    changed += touched;
  }
  EXPECT_EQ(changed, 40);
}

// A pause and a resume right behind a transfer's end: the web pool's pass
// that ends the first transfer of piece 0 is already waiting on the main
// thread when the pause asks for the transfer to leave the pool, so its end
// arrives after the pause took the slot's events away. Only the transfer
// put on resuming decides the piece: the paused one's damaged answer never
// counts, neither while the server holds the second answer back nor after
// (no failure, no third fetch).
TEST_F(CopyInstallPeer, APausedTransfersEndDoesNotDecideItsPiece) {
  Produce("v1", 1, &v1_, false, "bare");
  const int pieces = MetaFile_GetPieceList(v1_.get())->GetCount();
  ASSERT_GE(pieces, 2);
  std::map<std::string, std::string> bodies;
  for (int i = 0; i < pieces; ++i) {
    const std::string path = PiecePath(v1_.get(), i);
    bodies[path.substr(nginx_->root().size() - 1)] = test::ReadFile(path);
  }
  const std::string first = PiecePath(v1_.get(), 0).substr(nginx_->root().size() - 1);
  std::string damaged = bodies[first];
  damaged[damaged.size() / 2] ^= 1;
  HoldingServer server(bodies);
  ASSERT_NE(server.Url(), "http://127.0.0.1:0/");
  server.Hold(first, 1, damaged);
  server.Hold(first, 2, bodies[first]);
  bool failed_while_held = false;
  RequestSlots_Resize(slots_, 1);
  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  Configure(&remote_, R"({"type":"httpPiece","flags":"pad","url":")" + server.Url() + R"(","source":""})");
  const std::vector<int> codes =
      Copy(v1_.get(), nullptr, [&] { failed_while_held |= server.Received(first) == 2; },
           base::kStorageCopyGetSource | base::kStorageCopyPut, nullptr, [&](StorageCopy* copy) {
        const auto step = [&] {
          StorageCopy_Process(copy);
          main().Pump();
        };
        ASSERT_TRUE(main().PumpUntil([&] {
          step();
          return server.Received(first) == 1;
        }));
        // The whole answer is on its way before the pass that reads it is
        // posted, and that pass is posted before the pause.
        const int wakes = main().Wakes();
        server.Release(first, 1);
        ASSERT_TRUE(server.WaitSent(first, 1));
        const double end = Time_GetCurrent() + 10;
        while (main().Wakes() == wakes && Time_GetCurrent() < end) Thread_Wait(10);
        ASSERT_GT(main().Wakes(), wakes);
        Storage_SetActive(&remote_, false);
        Storage_SetActive(&remote_, true);
        ASSERT_TRUE(main().PumpUntil([&] {
          step();
          return server.Received(first) == 2;
        }));
        // Whatever the first answer set going runs out while the second
        // is held: the main thread is left alone for a fifth of a second.
        main().PumpUntil([&] {
          step();
          return failed_while_held;
        }, 200);
        server.Release(first, 2);
      });
  EXPECT_FALSE(failed_while_held) << "the paused transfer's answer was verified as the piece";
  EXPECT_EQ(codes, std::vector<int>{}) << "the paused transfer's answer counted";
  EXPECT_EQ(last_written_, pieces);
  EXPECT_EQ(server.Received(first), 2);
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());
}

// The update as the copy step runs it with deltas: delta pieces decoded
// against the installed tree go to a file-piece pending store while the
// installation stays whole; the apply engine then moves them in place, and
// the cleanups drop the old version's files and empty the pending store.
TEST_F(CopyInstallPeer, DeltaUpdateThroughPendingStoreThenApply) {
  Produce("v1", 1, &v1_);
  ConfigureStorages();
  ASSERT_EQ(Copy(v1_.get(), nullptr), std::vector<int>{});
  test::ScopedMetaFile v2(&main());
  Produce("v2", 2, &v2, true);
  ProduceDeltas("v2", v2.get(), "v1", v1_.get());
  const int whole_before = Requests("/pieces/");

  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  Configure(&remote_, R"({"type":"httpPiece","flags":"pad,vcdiff","url":")" + nginx_->Url("/") + R"(","source":"v1"})");
  base::Storage pending;
  int pending_flags = 0;
  const std::string pending_root = dir_ / "pending/";
  Configure(&pending, R"({"type":"filePiece","flags":"pad","path":")" + pending_root + "\"}", &pending_flags);
  EXPECT_NE(pending_flags & kStorageConfigureEmpty, 0);
  StorageDelta* delta = StorageDelta_Create();
  {
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"deltaCacheSize":1048576}})");
    ASSERT_TRUE(StorageDelta_Configure(delta, config, nullptr));
    Dictionary_Release(&config);
  }
  StorageDelta_SetSourceHandle(delta, &local_);
  test::copy::DeltaSource source{delta, v1_.get()};
  test::copy::SetDeltaSource(&remote_, &source);

  const std::vector<int> codes =
      Copy(v2.get(), v1_.get(), {},
           base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut |
               base::kStorageCopyPendingMode | base::kStorageCopyAutoMask | base::kStorageCopyAllowVCDiff,
           &pending);
  // Only the installed copies of changed pieces fail (their check in place).
  EXPECT_EQ(codes, std::vector<int>(codes.size(), kWebGetErrorHashFailure));
  const int fetched = last_written_;
  EXPECT_GT(fetched, 0);
  // nginx logs a request after its answer: a line may still be on its way,
  // so the log is read only for what must not be there.
  EXPECT_GT(Requests("/delta/v2/v1/"), 0);
  EXPECT_EQ(Requests("/pieces/"), whole_before) << "every changed piece came as a delta";
  // The installation is untouched until the apply.
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());

  // Apply: pieces found pending are written in place, the rest is found
  // in place; nothing fails. All twelve slots run at once, so reads and
  // in-place writes of the same files are in flight together (the fetch
  // made more, for pieces that finished after their transfer).
  ASSERT_GE(RequestSlots_GetCount(slots_), 12);
  EXPECT_EQ(Copy(v2.get(), v1_.get(), {},
                 base::kStorageCopyCheckDest | base::kStorageCopyCheckPending | base::kStorageCopyGetSource |
                     base::kStorageCopyPut,
                 &pending),
            std::vector<int>{});
  EXPECT_EQ(last_written_, fetched);
  EXPECT_EQ(Requests("/pieces/"), whole_before) << "the apply fetches nothing";
  Cleanup(&local_, v1_.get(), v2.get());
  Cleanup(&pending, v2.get(), nullptr);
  test::tree::ExpectEqualTrees(dir_ / "v2/", out());
  EXPECT_TRUE(fs::is_empty(pending_root)) << test::tree::Listing(pending_root).entries;

  Storage_SetDeltaSourceCallback(&remote_, nullptr, nullptr);
  Storage_Shutdown(&pending);
  main().PumpUntil([&] { return Storage_GetPendingRequests(&pending) == 0; }, 5000);
  Storage_SetInterface(&pending, nullptr);
  StorageDelta_Delete(&delta);
}

}  // namespace
