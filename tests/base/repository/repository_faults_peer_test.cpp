// The repository under the faults of the machine it installs on: the order
// in which data and the record that vouches for it reach the disk (the
// platform layer's durability calls recorded), a tree folder moved away
// while a throttled server is still sending, a tree removed after its
// install, and local faults that do not go away (a full file system, a
// read-only one, a folder removed mid-sync): each holds the sync as a stall
// that names its cause and folder, and a full disk that gets its space
// back ends in the identical tree without fetching pieces again per retry.
//
// The file-system cases mount small tmpfs file systems and skip where the
// process may not mount. The clock is the tests' own: retries and stall
// times pass by moving it, not by waiting.
#include "base/repository/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/storage/storage.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/file-errors.h"
#include "core/platform/platform-error.h"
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
#include "tests/support/small_file_system.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class RepositoryFaultsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    app_ = Dictionary_Create();
    core::JSON(app_).Load(test::copy::kStorageDefaults);
    const std::string tree = dir_ / "v1/";
    test::producer::MakeTree(tree, 1);
    bundle_ = test::producer::Bundle(tree, dir_ / "v1-bundle/", "--piece-size 4096 --id v1");
    ASSERT_TRUE(bundle_.ok());
    tree_ = tree;
    meta_ = bundle_.meta();
  }
  void TearDown() override {
    test::UnitTest::file_calls_ = nullptr;
    Dictionary_Release(&app_);
    AsyncFile_Remove();
  }
  // `config` with the local storage at `local` (a folder path ending in '/').
  std::string At(std::string config, const std::string& local) {
    const std::string from = R"("path":")" + out() + "\"";
    config.replace(config.find(from), from.size(), R"("path":")" + local + "\"");
    return config;
  }
  // The status record's text value of `key`.
  static std::string StatusText(Repository* repository, const char* key) {
    void* status = Dictionary_Create();
    Repository_Dump(repository, status);
    const char* text = nullptr;
    std::string value = Dictionary_GetStringPtrByKey(status, key, &text) && text != nullptr ? text : "";
    Dictionary_Release(&status);
    return value;
  }
  // Runs passes, moving the clock on by `step` seconds at each, until
  // `done` or `steps` steps.
  bool RunMovingClock(Repository* repository, double step, int steps, const std::function<bool()>& done) {
    for (int i = 0; i < steps; ++i) {
      if (driver_.RunFor(repository, done, std::chrono::milliseconds(50))) return true;
      time_.Advance(step);
    }
    return done();
  }
  // The piece requests the server has answered so far.
  int PieceRequests() {
    std::istringstream in(test::ReadFile(dir_ / "access.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("/pieces/", 0) == 0;
    return count;
  }
  // `remote`: the remote's JSON members (type and place).
  std::string Config(const std::string& remote, const std::string& remote_meta) {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":"v1","metafile":")" +
           remote_meta + R"(",)" + remote + R"(},"local":{"type":"file","path":")" + out() +
           R"("},"requests":4,"fileCompletes":4})";
  }
  std::string FileConfig() { return Config(R"("type":"file","path":")" + tree_ + "\"", meta_); }
  // nginx serving the tree (under /tree/) and its metafile, `throttled`
  // slowly: about two seconds for the tree over four requests; small writes
  // keep the rate even for pieces that fit the socket buffers.
  std::unique_ptr<test::NginxPeer> Server(bool throttled) {
    test::NginxPeer::Options options;
    options.http = "log_format uris '$request_uri';\n";
    options.server = "access_log " + (dir_ / "access.log") + " uris;\n";
    if (throttled) options.server += "sendfile off;\noutput_buffers 1 4k;\nlimit_rate 8k;\n";
    auto nginx = std::make_unique<test::NginxPeer>(options);
    if (!nginx->ok()) return nginx;
    fs::copy(tree_, nginx->root() + "tree", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(meta_, nginx->root() + "meta.json");
    test::ScopedMetaFile meta(&main_);
    EXPECT_EQ(meta.LoadPath(meta_), 0);
    test::pieces::ServePieces(bundle_, meta.get(), nginx->root());
    return nginx;
  }
  // The server's gzip pieces as a piece server sends them: each streams
  // into its place as it comes.
  std::string PieceServerConfig(const test::NginxPeer& nginx) {
    return Config(R"("type":"httpPiece","flags":"pad","url":")" + nginx.Url("/") + "\"", nginx.Url("/meta.json"));
  }
  std::string ServerConfig(const test::NginxPeer& nginx) {
    return Config(R"("type":"http","url":")" + nginx.Url("/tree/") + "\"", nginx.Url("/meta.json"));
  }
  std::string out() { return dir_ / "out/"; }
  std::string metafile() { return dir_ / "state/meta.json"; }
  Repository* Make(const std::string& config) { return driver_.Make(config, app_); }

  test::FakeTime time_;
  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::RepositoryDriver driver_{&main_};
  std::string& log_ = driver_.log;
  void* app_ = nullptr;
  test::producer::Bundle bundle_;
  std::string tree_;
  std::string meta_;
};

// The position of the first call for which `match` holds, else -1.
template <typename Match>
long Find(const std::vector<std::string>& calls, Match match) {
  const auto found = std::find_if(calls.begin(), calls.end(), match);
  return found == calls.end() ? -1 : long(found - calls.begin());
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A power cut must never find the record of a version over bytes that are
// not on the disk: every finished file's rename and its data reach the disk
// (one sync of the tree's file system) before the new metafile's name does,
// the metafile's own data is synced before its rename, and its folder after.
TEST_F(RepositoryFaultsPeer, TheRecordReachesTheDiskAfterTheDataItVouchesFor) {
  test::UnitTest::FileCalls recorder;
  test::UnitTest::file_calls_ = &recorder;
  Repository* repository = Make(FileConfig());
  driver_.Refresh(repository);
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::UnitTest::file_calls_ = nullptr;
  test::tree::ExpectEqualTrees(tree_, out());

  const std::vector<std::string> calls = recorder.calls;
  std::string listing;
  for (const std::string& call : calls) listing += call + "\n";
  const std::string tree = fs::canonical(out()).string();
  const std::string record = fs::canonical(metafile()).string();
  const std::string folder = fs::canonical(metafile()).parent_path().string();
  const long tree_synced = Find(calls, [&](const std::string& call) { return call == "syncfs " + tree; });
  const long published = Find(calls, [&](const std::string& call) {
    return StartsWith(call, "rename " + record + ".saving-") && call.size() > record.size() &&
           call.compare(call.size() - record.size(), record.size(), record) == 0;
  });
  ASSERT_GE(published, 0) << listing;
  ASSERT_GE(tree_synced, 0) << "the tree is never synced\n" << listing;
  EXPECT_LT(tree_synced, published) << "the record is published before the tree's data is synced\n" << listing;
  const long record_synced = Find(calls, [&](const std::string& call) { return StartsWith(call, "datasync " + record + ".saving-"); });
  EXPECT_GE(record_synced, 0) << listing;
  EXPECT_LT(record_synced, published) << listing;
  const std::vector<std::string> after(calls.begin() + published, calls.end());
  EXPECT_GE(Find(after, [&](const std::string& call) { return StartsWith(call, "syncdir " + folder); }), 0)
      << "the record's folder is not synced after its rename\n" << listing;
  // The transition record, which says that the tree is changing, is on
  // the disk (its data, its name) before the first name of the tree
  // changes, and is removed after the record of the new version.
  const long marked = Find(calls, [&](const std::string& call) {
    return StartsWith(call, "rename " + record + ".transition.saving-");
  });
  const long marked_synced = Find(calls, [&](const std::string& call) {
    return StartsWith(call, "datasync " + record + ".transition.saving-");
  });
  ASSERT_GE(marked, 0) << listing;
  EXPECT_GE(marked_synced, 0) << listing;
  EXPECT_LT(marked_synced, marked) << listing;
  const long first_tree_rename =
      Find(calls, [&](const std::string& call) { return StartsWith(call, "rename " + tree + "/"); });
  EXPECT_LT(marked, first_tree_rename) << listing;
  const long first_folder_sync =
      Find(calls, [&](const std::string& call) { return StartsWith(call, "syncdir " + folder); });
  EXPECT_LT(first_folder_sync, first_tree_rename) << listing;
  EXPECT_FALSE(fs::exists(record + ".transition"));
  // Every file of the tree was published (renamed from its partial name)
  // before the sync that makes the names durable.
  int tree_renames = 0;
  for (long i = 0; i < long(calls.size()); ++i) {
    if (!StartsWith(calls[size_t(i)], "rename " + tree + "/")) continue;
    ++tree_renames;
    EXPECT_LT(i, tree_synced) << calls[size_t(i)];
  }
  EXPECT_GT(tree_renames, 0) << listing;
}

// The tree's folder renamed while the server is still sending: the run
// fails with the storage error that says so, the new version is not
// recorded, and the next run installs again into the configured path.
TEST_F(RepositoryFaultsPeer, ATreeMovedDuringTheSyncIsNotRecordedAsInstalled) {
  const auto nginx = Server(true);
  ASSERT_TRUE(nginx->ok()) << nginx->failure();
  const std::string config = ServerConfig(*nginx);

  Repository* repository = Make(config);
  driver_.Refresh(repository);
  Repository_SetSync(repository, true);
  const std::string moved = dir_ / "out-moved";
  bool renamed = false;
  EXPECT_TRUE(driver_.Run(repository, [&] {
    if (!renamed && fs::exists(out()) && !fs::is_empty(out())) {
      fs::rename(fs::path(out()).parent_path(), moved);
      renamed = true;
    }
    return renamed && (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_SYNC) == 0;
  }, 60)) << log_;
  ASSERT_TRUE(renamed) << log_;
  int source = 0, code = 0, code_ex = 0;
  Repository_GetLastError(repository, &source, nullptr, nullptr, &code, &code_ex);
  EXPECT_EQ(source, kRepositorySourceStorageLocal) << log_;
  EXPECT_EQ(code, kWebGetErrorStorage) << log_;
  EXPECT_EQ(code_ex, kStorageSubMoved) << log_;
  EXPECT_NE(log_.find("The content folder " + out() + " was moved or removed during the update"), std::string::npos)
      << log_;
  EXPECT_FALSE(fs::exists(metafile())) << "a version recorded over a folder that is not there";
  driver_.Close(&repository);

  repository = Make(config);
  driver_.Refresh(repository);
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_NOTINSTALLED, 0u) << log_;
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(tree_, out());
}

// A record whose tree folder is gone does not answer "up to date": the
// refresh finds nothing installed and the sync installs the whole tree
// again, although the record names the remote's version.
TEST_F(RepositoryFaultsPeer, ARecordWithoutItsTreeIsNotInstalled) {
  Repository* repository = Make(FileConfig());
  driver_.Refresh(repository);
  driver_.Sync(repository);
  driver_.Close(&repository);
  ASSERT_TRUE(fs::exists(metafile()));
  fs::rename(fs::path(out()).parent_path(), dir_ / "out-moved");

  repository = Make(FileConfig());
  driver_.Refresh(repository);
  const uint32_t flags = Repository_GetStateFlags(repository);
  EXPECT_NE(flags & REPOSITORY_STATEFLAG_NOTINSTALLED, 0u) << log_;
  EXPECT_NE(log_.find("The content folder " + out() + " is missing"), std::string::npos) << log_;
  driver_.Sync(repository);
  EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(tree_, out());
}

}  // namespace

// The disk fills up during an install: the sync stalls with the cause and
// the folder, the stall names the local write error, no piece is fetched
// again per retry, and once the space is back the sync goes on to the
// identical tree.
TEST_F(RepositoryFaultsPeer, AFullDiskIsAStallThatEndsWhenTheSpaceComesBack) {
  const std::string mount = dir_ / "small";
  test::SmallFileSystem small(mount, "48k");
  if (!small.ok()) GTEST_SKIP() << "no tmpfs mount here: " << small.failure();
  const std::string local = mount + "/out/";
  const auto nginx = Server(false);
  ASSERT_TRUE(nginx->ok()) << nginx->failure();
  Repository* repository = Make(At(PieceServerConfig(*nginx), local));
  Repository_SetStallTime(repository, 10);
  driver_.Refresh(repository);
  Repository_SetSync(repository, true);
  ASSERT_TRUE(RunMovingClock(repository, 1, 60, [&] {
    return (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_STALLED) != 0;
  })) << log_;
  EXPECT_EQ(StatusText(repository, "localFault"), "NotEnoughSpace") << log_;
  EXPECT_EQ(StatusText(repository, "localFaultPath"), local) << log_;
  int source = 0, type = 0, code = 0, code_ex = 0;
  Repository_GetLastError(repository, &source, nullptr, &type, &code, &code_ex);
  EXPECT_EQ(source, kRepositorySourceStorageLocal);
  EXPECT_EQ(type, kWebGetRequestPut);
  EXPECT_EQ(code, kWebGetErrorOS);
  EXPECT_TRUE(Platform_ErrorNotEnoughSpace(code_ex)) << code_ex;

  // Retries go on (every 5 s) and fetch nothing more: the waiting pieces
  // are kept. (nginx logs a request once its answer has gone.)
  driver_.RunFor(repository, [] { return false; }, std::chrono::milliseconds(300));
  const int fetched = PieceRequests();
  EXPECT_GT(fetched, 0);
  RunMovingClock(repository, 5, 8, [] { return false; });
  EXPECT_EQ(PieceRequests(), fetched) << log_;
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_SYNC, 0u);

  ASSERT_TRUE(small.Remount("size=4m"));
  EXPECT_TRUE(RunMovingClock(repository, 5, 30, [&] {
    return (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_SYNC) == 0;
  })) << log_;
  EXPECT_EQ(StatusText(repository, "localFault"), "");
  driver_.Close(&repository);
  test::tree::ExpectEqualTrees(tree_, local);
  EXPECT_TRUE(fs::exists(metafile()));
}

// Read-only places: the tree on a read-only file system, and a tree that
// must be made in one. Each write fails with its real cause (not an
// invalid argument), and the stall says so.
TEST_F(RepositoryFaultsPeer, AReadOnlyPlaceStallsWithItsCause) {
  const std::string mount = dir_ / "ro";
  test::SmallFileSystem place(mount, "4m");
  if (!place.ok()) GTEST_SKIP() << "no tmpfs mount here: " << place.failure();
  fs::create_directories(mount + "/tree");
  ASSERT_TRUE(place.Remount("ro"));
  const struct {
    const char* name;
    std::string local;
  } cases[] = {{"an existing tree", mount + "/tree/"}, {"a tree to make", mount + "/new/tree/"}};
  for (const auto& place_case : cases) {
    SCOPED_TRACE(place_case.name);
    Repository* repository = Make(At(FileConfig(), place_case.local));
    Repository_SetStallTime(repository, 10);
    driver_.Refresh(repository);
    Repository_SetSync(repository, true);
    EXPECT_TRUE(RunMovingClock(repository, 1, 60, [&] {
      return (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_STALLED) != 0;
    })) << log_;
    EXPECT_EQ(StatusText(repository, "localFault"), "ReadOnly") << log_;
    int code = 0, code_ex = 0;
    Repository_GetLastError(repository, nullptr, nullptr, nullptr, &code, &code_ex);
    EXPECT_EQ(code, kWebGetErrorOS);
    EXPECT_EQ(code_ex, kPlatformErrnoBase + EROFS);
    EXPECT_FALSE(fs::exists(metafile()));
    driver_.Close(&repository);
  }
}

// The tree folder removed while a throttled server is still sending: the
// writes find no folder, and the stall names that.
TEST_F(RepositoryFaultsPeer, ATreeRemovedDuringTheSyncStallsAsMissing) {
  const auto nginx = Server(true);
  ASSERT_TRUE(nginx->ok()) << nginx->failure();
  Repository* repository = Make(ServerConfig(*nginx));
  Repository_SetStallTime(repository, 10);
  driver_.Refresh(repository);
  Repository_SetSync(repository, true);
  bool removed = false;
  EXPECT_TRUE(driver_.Run(repository, [&] {
    // Writers keep adding files while the folder goes: until it is gone.
    if (!removed && fs::exists(out()) && !fs::is_empty(out())) {
      std::error_code error;
      for (int i = 0; i < 100 && fs::exists(out()); ++i) fs::remove_all(out(), error);
      removed = !fs::exists(out());
    }
    return removed && StatusText(repository, "localFault") == "FolderMissing";
  }, 60)) << log_;
  EXPECT_EQ(StatusText(repository, "localFaultPath"), out());
  EXPECT_TRUE(RunMovingClock(repository, 1, 60, [&] {
    return (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_STALLED) != 0;
  })) << log_;
  EXPECT_FALSE(fs::exists(metafile()));
  driver_.Close(&repository);
}
