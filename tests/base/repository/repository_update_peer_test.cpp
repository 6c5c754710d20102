// The repository end to end over nginx as a piece server, which serves two
// versions of a tree, their metafiles and the second version's pieces as
// deltas against the first: an update by deltas lands in a file-piece
// pending store and is applied in place; "inplace" false stops at the
// pending store; a damaged installation is repaired piece by piece; an
// erase removes everything; a corrupt piece on the server fails its digest
// (979) until the server is mended; a two-version catalog, when the server
// has one, decides the sources of the update; a signed catalog is taken when
// the trust store knows its key and refused (987/10) when it does not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "base/repository/repository.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/web/webpool.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "core/web/webget-errors.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/piece_server.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/base/support/web_client.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What the whole suite shares: one server and the two versions on it.
struct Served {
  test::TempDir dir;
  std::unique_ptr<test::NginxPeer> nginx;
  std::string v1_tree = dir / "v1/";
  std::string v2_tree = dir / "v2/";
  // v3: v1's names with other bytes, and one name of its own; whole pieces
  // only; the path of one of its pieces that v1 lacks.
  std::string v3_tree = dir / "v3/";
  std::string v3_meta;
  std::string v3_hidden_path;
  std::string v1_meta;
  std::string v2_meta;
  int v1_pieces = 0;
  // The first v1 piece: its path on the server and its bytes; the second's.
  std::string piece0_path;
  std::string piece0_bytes;
  std::string piece1_bytes;
  std::string big_tree;
};

class RepositoryUpdatePeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new Served();
    test::NginxPeer::Options options;
    // Each request's start and end (seconds), after its path.
    options.http = "log_format uris '$request_uri $request_time $msec';\n";
    // Large pieces, sent slowly enough that requests in flight overlap.
    options.server = "access_log " + (served_->dir / "access.log") + " uris;\nlocation /big/ { limit_rate 64k; }\n";
    served_->nginx = std::make_unique<test::NginxPeer>(options);
    if (!served_->nginx->ok()) return;
    AsyncFile_Init();
    {
      test::ScopedMetaFile v1;
      test::ScopedMetaFile v2(&v1.main());
      const std::string root = served_->nginx->root();
      const std::string options = "--piece-size 4096 --padding file --align 512 --id ";
      test::producer::MakeTree(served_->v1_tree, 1);
      test::producer::MakeTree(served_->v2_tree, 2);
      fs::remove(served_->v2_tree + "run.sh");
      // The same byte at a later time: the update stamps it in place.
      fs::last_write_time(served_->v2_tree + "d/one",
                          fs::last_write_time(served_->v1_tree + "d/one") + std::chrono::seconds(5));
      const test::producer::Bundle b1(served_->v1_tree, served_->dir / "v1-bundle/", options + "v1");
      const test::producer::Bundle b2(served_->v2_tree, served_->dir / "v2-bundle/", options + "v2");
      EXPECT_EQ(v1.LoadPath(b1.meta()), 0);
      EXPECT_EQ(v2.LoadPath(b2.meta()), 0);
      test::pieces::ServePieces(b1, v1.get(), root);
      test::pieces::ServePieces(b2, v2.get(), root);
      test::pieces::ServeDeltas(served_->dir, root, b2, v2.get(), b1, v1.get());
      test::producer::MakeTree(served_->v3_tree, 3);
      const std::vector<uint8_t> added = test::RandomBytes(9000, 33);
      test::WriteFile(served_->v3_tree + "zz-added.bin", std::string(added.begin(), added.end()));
      const test::producer::Bundle b3(served_->v3_tree, served_->dir / "v3-bundle/", options + "v3");
      test::ScopedMetaFile v3(&v1.main());
      EXPECT_EQ(v3.LoadPath(b3.meta()), 0);
      test::pieces::ServePieces(b3, v3.get(), root);
      served_->v3_meta = b3.meta();
      // The update's first piece that v1 lacks and that holds nothing of
      // the added name: an update missing it writes the added name whole.
      const base::PieceList& pieces = *MetaFile_GetPieceList(v3.get());
      const base::PieceList& old_pieces = *MetaFile_GetPieceList(v1.get());
      int64_t added_start = 0, added_end = 0;
      for (const base::FileListMember& file : MetaFile_GetFileList(v3.get())->members) {
        if (file.name == "zz-added.bin") added_start = file.offset, added_end = file.End();
      }
      for (int i = 0; i < pieces.GetCount() && served_->v3_hidden_path.empty(); ++i) {
        const int64_t start = int64_t(i) * pieces.GetPieceSize();
        const bool touches_added = start < added_end && start + pieces.GetPieceSize() > added_start;
        if (!touches_added && old_pieces.GetIndexByDigest(pieces.GetDigestPointer(i)) < 0)
          served_->v3_hidden_path = test::pieces::PiecePath(root, v3.get(), i);
      }
      EXPECT_FALSE(served_->v3_hidden_path.empty());
      fs::create_directories(root + "meta");
      fs::copy_file(b3.meta(), root + "meta/v3.json");
      fs::copy_file(b1.meta(), root + "meta/v1.json");
      fs::copy_file(b2.meta(), root + "meta/v2.json");
      // v2's catalogs: the plain one offers whole pieces, the update path
      // from v1 delta pieces.
      const std::string source = R"(","type":"httpPiece","url":")" + served_->nginx->Url("/") + "\"}}}";
      fs::create_directories(root + "catalog/v2/v1");
      test::WriteFile(root + "catalog/v2/catalog.json",
                      R"({"id":"v2","metafile":"/meta/v2.json","config":{"remote":{"flags":"pad)" + source);
      test::WriteFile(root + "catalog/v2/v1/catalog.json",
                      R"({"id":"v2","metafile":"/meta/v2.json","config":{"remote":{"flags":"pad,vcdiff)" + source);
      // Four pieces of 16 MiB, one per file: 144 KiB of data each, padded.
      // nginx's rate limit lets a second's worth go at once, then one a
      // second: each of these takes at least a second.
      test::ScopedMetaFile big(&v1.main());
      const std::string big_tree = served_->dir / "big/";
      fs::create_directories(big_tree);
      std::mt19937 generator(7);
      for (int i = 0; i < 4; ++i) {
        std::string bytes(144 * 1024, '\0');
        for (char& c : bytes) c = char(generator());
        test::WriteFile(big_tree + "f" + std::to_string(i), bytes);
      }
      const test::producer::Bundle bundle(big_tree, served_->dir / "big-bundle/",
                                          "--piece-size 16777216 --padding file --align 16777216 --id big");
      EXPECT_EQ(big.LoadPath(bundle.meta()), 0);
      test::pieces::ServePieces(bundle, big.get(), root + "big/");
      fs::copy_file(bundle.meta(), root + "meta/big.json");
      served_->big_tree = big_tree;
      served_->v1_meta = b1.meta();
      served_->v2_meta = b2.meta();
      served_->v1_pieces = MetaFile_GetPieceList(v1.get())->GetCount();
      served_->piece0_path = test::pieces::PiecePath(root, v1.get(), 0);
      served_->piece0_bytes = test::ReadFile(served_->piece0_path);
      served_->piece1_bytes = test::ReadFile(test::pieces::PiecePath(root, v1.get(), 1));
    }
    AsyncFile_Remove();
  }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(served_->nginx->ok()) << served_->nginx->failure();
    AsyncFile_Init();
    app_ = Dictionary_Create();
    std::string defaults = test::copy::kStorageDefaults;
    defaults.replace(defaults.find(R"({"storage":{)"), 12, R"({"storage":{"deltaCacheSize":1048576,)");
    core::JSON(app_).Load(defaults);
  }
  void TearDown() override {
    Dictionary_Release(&app_);
    AsyncFile_Remove();
  }

  // The configuration of version `id` from the server; `flags` of the piece
  // source, JSON members in `extra`.
  std::string Config(const std::string& id, const std::string& flags = "pad", const std::string& extra = "") {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":")" + id +
           R"(","metafile":")" + served_->nginx->Url("/meta/" + id + ".json") + R"(","type":"httpPiece","flags":")" +
           flags + R"(","url":")" + served_->nginx->Url("/") + R"("},"local":{"type":"file","path":")" + out() +
           R"("},"requests":4,"fileCompletes":4)" + extra + "}";
  }
  std::string Pending() { return R"(,"pending":{"type":"filePiece","flags":"pad","path":")" + pending() + "\"}"; }
  std::string out() { return dir_ / "out/"; }
  std::string pending() { return dir_ / "pending/"; }
  std::string metafile() { return dir_ / "state/meta.json"; }

  // A repository of `config`, refreshed.
  Repository* Open(const std::string& config) {
    Repository* repository = driver_.Make(config, app_);
    driver_.Refresh(repository);
    return repository;
  }
  // Installs v1 with a repository of its own.
  void InstallV1() {
    Repository* repository = Open(Config("v1"));
    driver_.Sync(repository);
    EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
    driver_.Close(&repository);
    test::tree::ExpectEqualTrees(served_->v1_tree, out());
    log_.clear();
  }
  // Requests nginx logged below `prefix`. nginx logs a request after its
  // answer: only counts that must not grow are exact.
  static int Requests(const std::string& prefix) {
    std::istringstream in(test::ReadFile(served_->dir / "access.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
  }
  // The status record's number at `key`.
  static int64_t StatusInt(Repository* repository, const char* key) {
    void* status = Dictionary_Create();
    Repository_Dump(repository, status);
    int64_t value = -1;
    Dictionary_GetInt64ByKey(status, key, &value);
    Dictionary_Release(&status);
    return value;
  }
  // Runs a synchronisation, noting every state bit it passed through.
  uint32_t SyncSeeing(Repository* repository) {
    uint32_t seen = 0;
    Repository_SetSync(repository, true);
    EXPECT_TRUE(driver_.Run(repository, [&] {
      seen |= Repository_GetStateFlags(repository);
      return (seen & REPOSITORY_STATEFLAG_SYNC) != 0 &&
             (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_SYNC) == 0;
    })) << log_;
    return seen;
  }

  static Served* served_;
  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::RepositoryDriver driver_{&main_};
  std::string& log_ = driver_.log;
  void* app_ = nullptr;
};

Served* RepositoryUpdatePeer::served_ = nullptr;

TEST_F(RepositoryUpdatePeer, DeltaUpdateThroughThePendingStoreThenApplyThenErase) {
  InstallV1();
  const int whole_before = Requests("/pieces/");
  Repository* repository = Open(Config("v2", "pad,vcdiff", Pending()));
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_OUTOFDATE, 0u) << log_;
  const uint32_t seen = SyncSeeing(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  EXPECT_NE(seen & REPOSITORY_STATEFLAG_PENDING, 0u);
  EXPECT_NE(seen & REPOSITORY_STATEFLAG_APPLY, 0u) << "the apply phase ran";
  test::tree::ExpectEqualTrees(served_->v2_tree, out());
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->v2_meta)) << "the remote bytes";
  EXPECT_TRUE(fs::is_empty(pending())) << test::tree::Listing(pending()).entries;
  EXPECT_GT(Requests("/delta/v2/v1/"), 0);
  EXPECT_EQ(Requests("/pieces/"), whole_before) << "every changed piece came as a delta";
  EXPECT_NE(log_.find("Cleaning local"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Cleaning pending"), std::string::npos) << log_;
  driver_.Close(&repository);

  // The same configuration again: up to date, and an erase leaves nothing.
  log_.clear();
  repository = Open(Config("v2", "pad,vcdiff", Pending()));
  EXPECT_EQ(Repository_GetStateFlags(repository) & (REPOSITORY_STATEFLAG_OUTOFDATE | REPOSITORY_STATEFLAG_NOTINSTALLED),
            0u)
      << log_;
  driver_.Erase(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  EXPECT_FALSE(fs::exists(metafile()));
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out())) << test::tree::Listing(out()).entries;
  EXPECT_TRUE(!fs::exists(pending()) || fs::is_empty(pending()));
  driver_.Close(&repository);
}

// An update by deltas writes only the files whose bytes change, each as a
// new file renamed over the old one, and nothing into the pending store; a
// file whose bytes stay keeps its file (its new time stamped in place); and
// no delta fails for want of its source, though each one reads the old
// bytes of the files its neighbours change.
TEST_F(RepositoryUpdatePeer, ADeltaUpdateWritesOnlyTheFilesThatChange) {
  InstallV1();
  const auto inode = [&](const std::string& name) {
    struct stat status {};
    return ::lstat((out() + name).c_str(), &status) == 0 ? status.st_ino : ino_t(0);
  };
  std::map<std::string, ino_t> before;
  for (const char* name : {"a.bin", "d/e/deep.bin", "d/one", "d/small.txt", "empty", "z-last.dat"})
    before[name] = inode(name);
  Repository* repository = Open(Config("v2", "pad,vcdiff", Pending()));
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  test::tree::ExpectEqualTrees(served_->v2_tree, out());
  for (const auto& [name, was] : before) {
    const bool kept = test::ReadFile(served_->v1_tree + name) == test::ReadFile(served_->v2_tree + name);
    EXPECT_EQ(inode(name) == was, kept) << name << (kept ? ": its bytes stay, yet it was written" : ": written in place");
  }
  void* dump = Dictionary_Create();
  ASSERT_TRUE(Repository_Dump(repository, dump));
  int delta_failures = -1;
  EXPECT_TRUE(Dictionary_GetInt32ByKey(dump, "deltaFailures", &delta_failures));
  EXPECT_EQ(delta_failures, 0) << log_;
  void* copy = nullptr;
  void* apply = nullptr;
  int copied = 0;
  int applied = -1;
  ASSERT_TRUE(Dictionary_GetDictionaryByKey(dump, "copy", &copy));
  ASSERT_TRUE(Dictionary_GetDictionaryByKey(dump, "apply", &apply));
  EXPECT_TRUE(Dictionary_GetInt32ByKey(copy, "piecesWritten", &copied));
  EXPECT_TRUE(Dictionary_GetInt32ByKey(apply, "piecesWritten", &applied));
  EXPECT_GT(copied, 0) << "the rebuilt pieces went over the installation";
  EXPECT_EQ(applied, 0) << "nothing went through the pending store";
  Dictionary_Release(&dump);
  EXPECT_GT(Requests("/delta/v2/v1/"), 0);
  driver_.Close(&repository);
}

// Without "inplace" every fetched piece stays in the pending store: the
// installation is left as it was and no apply phase runs.
TEST_F(RepositoryUpdatePeer, InplaceFalseStopsAtThePendingStore) {
  InstallV1();
  Repository* repository = Open(Config("v2", "pad", Pending() + R"(,"inplace":false,"cleanup":false)"));
  const uint32_t seen = SyncSeeing(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  EXPECT_NE(seen & REPOSITORY_STATEFLAG_PENDING, 0u);
  EXPECT_EQ(seen & REPOSITORY_STATEFLAG_APPLY, 0u);
  test::tree::ExpectEqualTrees(served_->v1_tree, out());
  int pieces = 0;
  for (const auto& entry : fs::recursive_directory_iterator(pending())) pieces += entry.is_regular_file();
  EXPECT_GT(pieces, 0) << log_;
  driver_.Close(&repository);
}

// Over HTTP/1.1 a request past the host's connections only waits for one:
// a sync runs as many requests as the pool opens connections to the piece
// server, and says so once.
TEST_F(RepositoryUpdatePeer, RequestsFollowTheHostsConnections) {
  core::WebPool& pool = core::WebPool::Get();
  ASSERT_TRUE(pool.SetMaxConnectionsPerHost(2));
  Repository* repository = Open(Config("v1"));
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  test::tree::ExpectEqualTrees(served_->v1_tree, out());
  const std::string line = "storage.requests 4, webGetPool.maxHostConnections 2: 2 requests on as many connections";
  size_t lines = 0;
  for (size_t at = log_.find(line); at != std::string::npos; at = log_.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log_;
  // Two transfer at once; as many more may still finish their pieces.
  void* dump = Dictionary_Create();
  ASSERT_TRUE(Repository_Dump(repository, dump));
  void* requests = nullptr;
  ASSERT_TRUE(Dictionary_GetListByKey(dump, "requests", &requests));
  EXPECT_GE(Dictionary_ItemGetCount(requests), 2);
  EXPECT_LE(Dictionary_ItemGetCount(requests), 4);
  Dictionary_Release(&dump);
  driver_.Close(&repository);
  // More connections than requests: the requests run, the rest stay shut.
  ASSERT_TRUE(pool.SetMaxConnectionsPerHost(8));
  fs::remove_all(out());
  fs::remove_all(dir_ / "state");
  log_.clear();
  repository = Open(Config("v1"));
  driver_.Sync(repository);
  EXPECT_NE(log_.find("storage.requests 4, webGetPool.maxHostConnections 8: 4 requests"), std::string::npos) << log_;
  driver_.Close(&repository);
  pool.SetMaxConnectionsPerHost(6);
}

// Pieces large enough to fill the link with few requests run no more than
// 48 MiB of them at once, whatever the requests and connections: three of
// 16 MiB, measured at the server as transfers that overlap in time.
TEST_F(RepositoryUpdatePeer, LargePiecesRunNoMoreThan48MiBAtOnce) {
  core::WebPool& pool = core::WebPool::Get();
  ASSERT_TRUE(pool.SetMaxConnectionsPerHost(8));
  std::string config = Config("big", "pad", R"(,"requests":8)");
  const std::string url = served_->nginx->Url("/");
  config.replace(config.find("\"url\":\"" + url), 7 + url.size(), "\"url\":\"" + served_->nginx->Url("/big/"));
  Repository* repository = Open(config);
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  test::tree::ExpectEqualTrees(served_->big_tree, out());
  EXPECT_NE(log_.find("8 requests of 16777216-byte pieces: 3 carry as many bytes at once"), std::string::npos) << log_;
  driver_.Close(&repository);
  pool.SetMaxConnectionsPerHost(6);
  // Each transfer's span at the server; the most that overlap. A transfer
  // ends at the server before its bytes are in here, so one that starts
  // as another ends does not overlap it: the log's millisecond rounding is
  // allowed for.
  std::vector<std::pair<double, int>> edges;
  std::istringstream in(test::ReadFile(served_->dir / "access.log"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("/big/pieces/", 0) != 0) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    double took = 0;
    double end = 0;
    fields >> took >> end;
    edges.emplace_back(end - took + 0.002, 1);
    edges.emplace_back(end, -1);
  }
  EXPECT_EQ(edges.size(), 8u);
  std::sort(edges.begin(), edges.end());
  int running = 0;
  int most = 0;
  for (const auto& [time, step] : edges) most = std::max(most, running += step);
  EXPECT_EQ(most, 3);
}

// A damaged installation of the current version: a synchronisation finds
// the damaged pieces in place and fetches only those.
TEST_F(RepositoryUpdatePeer, RepairRestoresADamagedTree) {
  InstallV1();
  {
    std::fstream file(out() + "d/e/deep.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file << "damaged";
  }
  fs::remove(out() + "d/small.txt");
  fs::remove(out() + "link");
  const int whole_before = Requests("/pieces/");
  Repository* repository = Open(Config("v1"));
  EXPECT_EQ(Repository_GetStateFlags(repository) & (REPOSITORY_STATEFLAG_OUTOFDATE | REPOSITORY_STATEFLAG_NOTINSTALLED),
            0u)
      << "the metafile says v1";
  driver_.Sync(repository);
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(served_->v1_tree, out());
  const int fetched = Requests("/pieces/") - whole_before;
  EXPECT_GT(fetched, 0);
  EXPECT_LT(fetched, served_->v1_pieces) << "pieces found in place are not fetched again";
}

// A piece whose bytes do not match its digest fails with 979 and is tried
// again on the policy's back-off until the server has it right.
TEST_F(RepositoryUpdatePeer, CorruptPieceFailsItsDigestUntilMended) {
  struct Restore {
    ~Restore() { test::WriteFile(served_->piece0_path, served_->piece0_bytes); }
  } restore;
  // Another piece's bytes: a well-formed piece with the wrong digest.
  ASSERT_TRUE(test::WriteFile(served_->piece0_path, served_->piece1_bytes));
  test::FakeTime time;
  Repository* repository = Open(Config("v1"));
  Repository_SetSync(repository, true);
  ASSERT_TRUE(driver_.Run(repository, [&] { return Repository_GetErrorCount(repository) >= 2; })) << log_;
  EXPECT_EQ(driver_.LastError(repository), std::make_pair(int(kRepositorySourceStorageRemote), int(kWebGetErrorHashFailure)))
      << log_;
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_SYNC, 0u) << "still synchronising";
  EXPECT_FALSE(fs::exists(metafile()));
  ASSERT_TRUE(test::WriteFile(served_->piece0_path, served_->piece0_bytes));
  time.Advance(300);
  driver_.RunMachine(repository, REPOSITORY_STATEFLAG_SYNC);
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(served_->v1_tree, out());
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->v1_meta));
}

// An update that writes in place and fails part-way leaves a tree of both
// versions; the server then goes back to v1. The next run must not take
// the local metafile's word (v1 = v1): the transition record written
// before the first write in place makes it check every piece, fetch what
// differs, remove the name only the cut update brought, and only then
// report success, with the tree v1 byte for byte. Through the pending
// store nothing is written in place before the apply, no record is
// needed, and the same rollback ends at v1 as well.
TEST_F(RepositoryUpdatePeer, UpdateCutShortThenRolledBackEndsAtTheOldVersion) {
  const std::string record = metafile() + ".transition";
  for (const bool pending_store : {false, true}) {
    SCOPED_TRACE(pending_store ? "through the pending store" : "in place");
    fs::remove_all(out());
    fs::remove_all(pending());
    fs::remove_all(dir_ / "state");
    InstallV1();
    std::string hidden_piece;
    {
      // The update's first piece is missing on the server: every other one
      // lands, that one is retried on the back-off.
      test::FakeTime time;
      const std::string hidden = served_->v3_hidden_path + ".hidden";
      fs::rename(served_->v3_hidden_path, hidden);
      struct Restore {
        std::string from, to;
        ~Restore() { fs::rename(from, to); }
      } restore{hidden, served_->v3_hidden_path};
      Repository* repository = Open(Config("v3", "pad", pending_store ? Pending() + R"(,"inplace":false)" : ""));
      Repository_SetSync(repository, true);
      ASSERT_TRUE(driver_.Run(repository, [&] {
        return Repository_GetErrorCount(repository) > 0 &&
               StatusInt(repository, "piecesComplete") + 1 >= StatusInt(repository, "piecesTotal");
      })) << log_;
      EXPECT_EQ(fs::exists(record), !pending_store) << log_;
      driver_.Close(&repository);
    }
    if (!pending_store) {
      EXPECT_FALSE(test::RunCommand("diff -r --no-dereference '" + served_->v1_tree + "' '" + out() + "'").has_value())
          << "the cut update left a mixed tree";
    }
    EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->v1_meta)) << "nothing recorded as v3";

    // The server is back at v1: the check does not say "up to date".
    log_.clear();
    const int whole_before = Requests("/pieces/");
    Repository* repository = Open(Config("v1"));
    const uint32_t flags = Repository_GetStateFlags(repository);
    EXPECT_EQ((flags & REPOSITORY_STATEFLAG_OUTOFDATE) != 0, !pending_store) << log_;
    driver_.Sync(repository);
    EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
    driver_.Close(&repository);
    if (!pending_store) {
      EXPECT_NE(log_.find("Cleaning transition"), std::string::npos) << log_;
    }
    EXPECT_FALSE(fs::exists(out() + "zz-added.bin")) << "the name only v3 listed is gone";
    EXPECT_FALSE(fs::exists(out() + "zz-added.bin.kelvopartial")) << "nor the partial file the cut update left of it";
    test::tree::ExpectEqualTrees(served_->v1_tree, out());
    EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->v1_meta));
    EXPECT_FALSE(fs::exists(record)) << "cleared once the tree is v1";
    if (!pending_store) {
      EXPECT_GT(Requests("/pieces/"), whole_before) << "the v1 bytes came back from the server";
    }

    // And now the record vouches again: up to date, nothing fetched.
    log_.clear();
    repository = Open(Config("v1"));
    EXPECT_EQ(Repository_GetStateFlags(repository) & (REPOSITORY_STATEFLAG_OUTOFDATE | REPOSITORY_STATEFLAG_NOTINSTALLED),
              0u)
        << log_;
    driver_.Close(&repository);
  }
}

// An erase cut short after its first step leaves the local metafile, but
// no longer vouching: the next check says the content needs an update, and
// the sync that follows puts every file back.
TEST_F(RepositoryUpdatePeer, EraseCutShortIsNotUpToDate) {
  InstallV1();
  Repository* repository = driver_.Make(Config("v1"), app_);
  Repository_SetActive(repository, true);
  Repository_SetErase(repository, true);
  ASSERT_TRUE(driver_.Run(repository, [&] { return log_.find("Transition record saved") != std::string::npos; }))
      << log_;
  driver_.Close(&repository);
  ASSERT_TRUE(fs::exists(metafile() + ".transition"));
  fs::remove(out() + "d/e/deep.bin");  // what the erase would have removed next

  log_.clear();
  repository = Open(Config("v1"));
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_OUTOFDATE, 0u) << log_;
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(served_->v1_tree, out());
  EXPECT_FALSE(fs::exists(metafile() + ".transition"));
}

TEST_F(RepositoryUpdatePeer, TwoVersionCatalogChoosesTheDeltaSources) {
  InstallV1();
  const int whole_before = Requests("/pieces/");
  const int plain_before = Requests("/catalog/v2/catalog.json");
  Repository* repository = Open(R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":"v2"},)" +
                                R"("catalog":")" + served_->nginx->Url("/catalog") +
                                R"(","local":{"type":"file","path":")" + out() + R"("},"requests":4,"fileCompletes":4)" +
                                Pending() + "}");
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_OUTOFDATE, 0u) << log_;
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(served_->v2_tree, out());
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->v2_meta));
  EXPECT_GT(Requests("/catalog/v2/v1/catalog.json"), 0);
  EXPECT_EQ(Requests("/catalog/v2/catalog.json"), plain_before) << "the plain catalog is not needed";
  EXPECT_GT(Requests("/delta/v2/v1/"), 0);
  EXPECT_EQ(Requests("/pieces/"), whole_before);
}

// Signs v2's catalog with an ES256 key and with a key nobody trusts (PyJWT
// over python3-cryptography): one JSON line with the trusted key's
// SubjectPublicKeyInfo (Base64) and both tokens. argv[1]: the server.
constexpr const char* kSigner = R"(import base64, json, jwt, sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
trusted, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
spki = trusted.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
payload = {"id": "v2", "metafile": "/meta/v2.json",
           "config": {"remote": {"type": "httpPiece", "flags": "pad", "url": sys.argv[1] + "/"}}}
print(json.dumps({"key": base64.b64encode(spki).decode(), "good": jwt.encode(payload, trusted, "ES256"),
                  "forged": jwt.encode(payload, other, "ES256")}))
)";

TEST_F(RepositoryUpdatePeer, SignedCatalogsThroughTheTrustStore) {
  ASSERT_TRUE(test::WriteFile(dir_ / "sign.py", kSigner));
  const std::optional<std::string> line =
      test::RunCommand("/usr/bin/python3 " + dir_ / "sign.py" + " " + served_->nginx->Url(""));
  ASSERT_TRUE(line.has_value()) << "python3-jwt and python3-cryptography are needed";
  void* tokens = Dictionary_Create();
  ASSERT_TRUE(core::JSON(tokens).Load(std::string_view(*line)));
  const std::string root = served_->nginx->root();
  for (const std::string name : {"good", "forged"}) {
    fs::create_directories(root + name + "/v2");
    test::WriteFile(root + name + "/v2/catalog.json", *Dictionary_GetStringByKey(tokens, name.c_str()));
  }
  CertStoreKey* key = CertStoreKey_Create();
  ASSERT_TRUE(CertStoreKey_Decode(key, Dictionary_GetStringByKey(tokens, "key")->c_str()));
  CertStoreInterface* store = CertStoreKey_GetInterfaceHandle(key);
  Class_Release(reinterpret_cast<void**>(&key));
  Dictionary_Release(&tokens);
  InstallV1();
  // Catalogs are read signed, metafiles (plain documents here) unchecked.
  auto open = [&](const std::string& name) {
    Repository* repository = driver_.Make(R"({"repository":"demo","metafile":")" + metafile() +
                                              R"(","remote":{"id":"v2"},"catalog":")" + served_->nginx->Url("/" + name) +
                                              R"(","local":{"type":"file","path":")" + out() +
                                              R"("},"requests":4,"fileCompletes":4)" + Pending() + "}",
                                          app_);
    Repository_SetCertStoreHandle(repository, store);
    Repository_SetAuthenticateCallback(repository, nullptr, [](Repository*, void*, const char* url) {
      return std::string(url).find("/catalog.json") != std::string::npos;
    });
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    return repository;
  };

  Repository* repository = open("forged");
  ASSERT_TRUE(driver_.Run(repository, [&] { return Repository_GetErrorCount(repository) > 0; }, 10)) << log_;
  EXPECT_EQ(driver_.LastError(repository), std::make_pair(int(kRepositorySourceCatalog), 987)) << log_;
  int code_ex = 0;
  Repository_GetLastError(repository, nullptr, nullptr, nullptr, nullptr, &code_ex);
  EXPECT_EQ(code_ex, 10);
  EXPECT_EQ(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_CATALOG, 0u) << "never trusted";
  driver_.Close(&repository);

  log_.clear();
  repository = open("good");
  driver_.RunMachine(repository, REPOSITORY_STATEFLAG_REFRESH);
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_OUTOFDATE, 0u) << log_;
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(served_->v2_tree, out());
  CertStoreInterface_Release(&store);
}

}  // namespace
