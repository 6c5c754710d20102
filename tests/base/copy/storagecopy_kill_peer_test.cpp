// Killed at any point: a driver (this program, run again as the disabled
// test below) installs a version from nginx, or updates it to the next one
// and cleans up, printing a line per finished piece and erase. The test
// kills it with SIGKILL after a random number of lines, starts it again
// (the destination is checked), and finally lets it finish: the tree is
// always the producer's, every piece verifies in place, and nothing beside
// the storage directory is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/nginx_peer.h"

namespace {

namespace fs = std::filesystem;

void Configure(base::Storage* storage, const std::string& text) {
  ASSERT_TRUE(test::copy::ConfigureStorage(storage, text));
}

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// The driver: COPY_DRIVER_TARGET (metafile), COPY_DRIVER_INSTALLED (the
// installed version's metafile, or empty for a first install),
// COPY_DRIVER_URL, COPY_DRIVER_OUT, COPY_DRIVER_VERIFY (only check what is
// in place). Prints "piece" per finished piece, "erase" per finished
// cleanup item, "errors N" (verify) and "done".
TEST(CopyKillDriver, DISABLED_Run) {
  AsyncFile_Init();
  {
    test::ScopedMetaFile target;
    test::ScopedMetaFile installed(&target.main());
    ASSERT_EQ(target.LoadPath(Env("COPY_DRIVER_TARGET")), 0);
    const bool update = Env("COPY_DRIVER_INSTALLED")[0] != '\0';
    if (update) {
      ASSERT_EQ(installed.LoadPath(Env("COPY_DRIVER_INSTALLED")), 0);
    }
    const bool verify = Env("COPY_DRIVER_VERIFY")[0] != '\0';
    base::Storage local;
    base::Storage remote;
    Configure(&local, std::string(R"({"type":"file","path":")") + Env("COPY_DRIVER_OUT") + "\"}");
    Configure(&remote, std::string(R"({"type":"httpPiece","flags":"pad","url":")") + Env("COPY_DRIVER_URL") +
                           R"(","source":""})");
    RequestSlots* slots = RequestSlots_Create();
    RequestSlots_Resize(slots, 4);
    StorageCopy* copy = StorageCopy_Create();
    StorageCopy_SetDestHandle(copy, &local);
    StorageCopy_SetSourceMetaFileHandle(copy, target.get());
    StorageCopy_SetDestMetaFileHandle(copy, update ? installed.get() : nullptr);
    uint8_t flags = verify ? base::kStorageCopyCheckDest
                           : base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut;
    if (update) flags |= base::kStorageCopyAutoMask;
    StorageCopy_SetFlags(copy, flags);
    StorageCopy_SetRequestAcquireCallback(copy, slots, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy, slots, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    StorageCopy_SetSourceCallback(copy, &remote, [](StorageCopy*, void* user) { return static_cast<base::Storage*>(user); });
    int errors = 0;
    StorageCopy_SetErrorCallback(copy, &errors,
                                 [](StorageCopy*, void* user, StorageRequest*, int origin, int32_t, int32_t, int,
                                    int, int, double*) {
                                   if (origin == base::kStorageCopyOriginLocal) ++*static_cast<int*>(user);
                                   return base::kStorageCopyResponseIgnore;
                                 });
    StorageCopy_Configure(copy);
    StorageCopy_Start(copy);
    int pieces = 0;
    ASSERT_TRUE(target.main().PumpUntil([&] {
      StorageCopy_Process(copy);
      target.main().Pump();
      for (; pieces < StorageCopy_GetPiecesComplete(copy); ++pieces) Line("piece");
      return StorageCopy_IsComplete(copy);
    }));
    StorageCopy_Delete(&copy);
    if (update && !verify) {
      StorageCleanup* cleanup = StorageCleanup_Create();
      StorageCleanup_SetStorageHandle(cleanup, &local);
      StorageCleanup_SetSourceMetaFileHandle(cleanup, installed.get());
      StorageCleanup_SetDestMetaFileHandle(cleanup, target.get());
      StorageCleanup_Start(cleanup);
      int reported = 0;
      ASSERT_TRUE(target.main().PumpUntil([&] {
        StorageCleanup_Process(cleanup);
        target.main().Pump();
        for (; reported < StorageCleanup_GetItemsComplete(cleanup); ++reported) Line("erase");
        return StorageCleanup_IsComplete(cleanup);
      }));
      StorageCleanup_Delete(&cleanup);
    }
    if (verify) Line(("errors " + std::to_string(errors)).c_str());
    Storage_Shutdown(&remote);
    target.main().PumpUntil([&] { return Storage_GetPendingRequests(&remote) == 0 && target.main().Pump(); });
    Storage_SetInterface(&remote, nullptr);
    target.main().Pump();
    Storage_SetInterface(&local, nullptr);
    RequestSlots_Delete(&slots);
  }
  AsyncFile_Remove();
  Line("done");
}

class CopyKillPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    fs::create_directories(dir_ / "beside");
    ASSERT_TRUE(test::WriteFile(dir_ / "beside/keep", "keep"));
  }

  // Version `seed`: its tree, metafile and pieces on the server; the
  // metafile's path.
  std::string Produce(const std::string& name, uint32_t seed, const std::vector<std::string>& drop) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    for (const std::string& gone : drop) fs::remove(tree + gone);
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"),
                                        "--piece-size 4096 --padding file --align 512 --id " + name);
    EXPECT_TRUE(bundle.ok());
    test::ScopedMetaFile meta;
    EXPECT_EQ(meta.LoadPath(bundle.meta()), 0);
    const base::PieceList& pieces = *MetaFile_GetPieceList(meta.get());
    for (int i = 0; i < pieces.GetCount(); ++i) {
      const std::string digest = pieces.GetDigestStringByIndex(i);
      const std::string path = nginx_->root() + "pieces/" + digest.substr(0, 2) + "/" + digest + ".kelvopiece";
      fs::create_directories(fs::path(path).parent_path());
      const std::vector<uint8_t> bytes = bundle.Piece(i, "gzip");
      EXPECT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
    }
    return bundle.meta();
  }

  // Runs the driver; kills it after `kill_after` lines (0: never). Its
  // lines; *finished when it printed "done" and exited with 0.
  std::vector<std::string> Drive(const std::string& target, const std::string& installed, int kill_after,
                                 bool verify, bool* finished) {
    const std::string command =
        "COPY_DRIVER_TARGET='" + target + "' COPY_DRIVER_INSTALLED='" + installed + "' COPY_DRIVER_URL='" +
        nginx_->Url("/") + "' COPY_DRIVER_OUT='" + out() + "' COPY_DRIVER_VERIFY='" + (verify ? "1" : "") +
        "' exec /proc/" + std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=CopyKillDriver.DISABLED_Run";
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_ends[1], 1);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    FILE* lines = fdopen(pipe_ends[0], "r");
    std::vector<std::string> seen;
    int counted = 0;
    bool killed = false;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "piece" || line == "erase" || line == "done" || line.rfind("errors ", 0) == 0) seen.push_back(line);
      if ((line == "piece" || line == "erase") && kill_after > 0 && ++counted == kill_after) {
        kill(child, SIGKILL);
        killed = true;
        break;
      }
    }
    std::fclose(lines);
    int status = 0;
    waitpid(child, &status, 0);
    *finished = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !seen.empty() && seen.back() == "done";
    return seen;
  }

  // Kills the run a few times at random points, then lets it finish.
  void RunKilled(const std::string& target, const std::string& installed, std::mt19937* random, int lines) {
    for (int round = 0; round < 4; ++round) {
      bool finished = false;
      Drive(target, installed, std::uniform_int_distribution<int>(1, lines)(*random), false, &finished);
      if (finished) break;
    }
    bool finished = false;
    Drive(target, installed, 0, false, &finished);
    ASSERT_TRUE(finished);
  }
  void ExpectVerified(const std::string& target, const std::string& tree) {
    test::tree::ExpectEqualTrees(tree, out());
    bool finished = false;
    const std::vector<std::string> lines = Drive(target, "", 0, true, &finished);
    ASSERT_TRUE(finished);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "errors 0"), lines.end()) << "every piece verifies in place";
    EXPECT_EQ(test::ReadFile(dir_ / "beside/keep"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "beside"), fs::directory_iterator()), 1);
  }
  std::string out() { return dir_ / "out/"; }

  test::TempDir dir_;
  std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(CopyKillPeer, InstallAndUpdateSurviveSigkillAnywhere) {
  const std::string v1 = Produce("v1", 1, {});
  const std::string v2 = Produce("v2", 2, {"run.sh", "d/elink"});
  std::mt19937 random(20261216);
  for (int trial = 0; trial < 2; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(out());
    RunKilled(v1, "", &random, 24);
    ExpectVerified(v1, dir_ / "v1/");
    RunKilled(v2, v1, &random, 30);
    ExpectVerified(v2, dir_ / "v2/");
  }
}

}  // namespace
