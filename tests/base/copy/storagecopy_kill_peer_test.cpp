// Killed at any point: a driver (this program, run again as the disabled
// test below) installs a version from nginx, or updates it to the next one
// and cleans up, printing a line per finished piece and erase. The test
// kills it with SIGKILL after a random number of lines, starts it again
// (the destination is checked), and finally lets it finish: the tree is
// always the producer's, every piece verifies in place, and nothing beside
// the storage directory is touched. Pieces come plain (streamed into their
// place as they arrive), gzip (inflated on the way), or for the update as
// deltas against the installed version, which go to a file-piece pending
// store first and are then applied in place. Plain and gzip pieces also
// stream into the piece files of such a store, or into the files of a
// side folder that the install goes to instead of the storage directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "base/storage/storagedelta.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/piece_server.h"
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

// The answers of the repository's policy that matter here: a piece found
// wrong in place or missing from the pending store is fetched; a delta
// that cannot be applied is fetched whole; anything else is tried again.
int Respond(int origin, int* local_errors) {
  switch (origin) {
    case base::kStorageCopyOriginLocal:
      ++*local_errors;
      return base::kStorageCopyResponseIgnore;
    case base::kStorageCopyOriginPending:
      return base::kStorageCopyResponseIgnore;
    case base::kStorageCopyOriginDelta:
      return base::kStorageCopyResponseReset;
    default:
      return base::kStorageCopyResponseRetry;
  }
}

struct Engine {
  StorageCopy* copy = StorageCopy_Create();
  int local_errors = 0;

  // One run of the engine to its end, a "piece" line per finished piece.
  bool Run(test::MainThread& main, base::Storage* local, base::Storage* pending, base::Storage* remote,
           RequestSlots* slots, MetaFile* target, MetaFile* installed, uint8_t flags) {
    StorageCopy_SetDestHandle(copy, local);
    if (pending != nullptr) StorageCopy_SetPendingHandle(copy, pending);
    StorageCopy_SetSourceMetaFileHandle(copy, target);
    StorageCopy_SetDestMetaFileHandle(copy, installed);
    StorageCopy_SetFlags(copy, flags);
    StorageCopy_SetRequestAcquireCallback(copy, slots, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy, slots, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    StorageCopy_SetSourceCallback(copy, remote,
                                  [](StorageCopy*, void* user) { return static_cast<base::Storage*>(user); });
    StorageCopy_SetErrorCallback(copy, &local_errors,
                                 [](StorageCopy*, void* user, StorageRequest*, int origin, int32_t, int32_t, int,
                                    int, int, double*) { return Respond(origin, static_cast<int*>(user)); });
    StorageCopy_Configure(copy);
    StorageCopy_Start(copy);
    int pieces = 0;
    return main.PumpUntil([&] {
      StorageCopy_Process(copy);
      main.Pump();
      for (; pieces < StorageCopy_GetPiecesComplete(copy); ++pieces) Line("piece");
      return StorageCopy_IsComplete(copy);
    });
  }
  ~Engine() { StorageCopy_Delete(&copy); }
};

// The driver: COPY_DRIVER_TARGET (metafile), COPY_DRIVER_INSTALLED (the
// installed version's metafile, or empty for a first install),
// COPY_DRIVER_URL, COPY_DRIVER_OUT, COPY_DRIVER_FLAGS (the piece server's
// storage flags; "vcdiff" among them: the update comes as deltas),
// COPY_DRIVER_PENDING (a pending store: a file-piece store that the update
// goes through before it is applied, or with COPY_DRIVER_SIDE a "file"
// storage that the pieces go to instead of the destination),
// COPY_DRIVER_VERIFY (only check what is in place). Prints "piece" per
// finished piece, "erase" per finished cleanup item, "errors N" (verify)
// and "done".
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
    const bool side = !verify && Env("COPY_DRIVER_SIDE")[0] != '\0';
    const bool pending_store = !verify && !side && update && Env("COPY_DRIVER_PENDING")[0] != '\0';
    const bool delta = pending_store && std::string(Env("COPY_DRIVER_FLAGS")).find("vcdiff") != std::string::npos;
    base::Storage local;
    base::Storage remote;
    base::Storage pending;
    Configure(&local, std::string(R"({"type":"file","path":")") + Env("COPY_DRIVER_OUT") + "\"}");
    Configure(&remote, std::string(R"({"type":"httpPiece","flags":")") + Env("COPY_DRIVER_FLAGS") + R"(","url":")" +
                           Env("COPY_DRIVER_URL") + R"(","source":")" +
                           (delta ? MetaFile_GetId(installed.get()) : "") + "\"}");
    StorageDelta* deltas = StorageDelta_Create();
    test::copy::DeltaSource source{deltas, installed.get()};
    if (pending_store || side) {
      Configure(&pending, std::string(side ? R"({"type":"file")" : R"({"type":"filePiece","flags":"pad")") +
                              R"(,"path":")" + Env("COPY_DRIVER_PENDING") + "\"}");
    }
    if (delta) {
      void* config = Dictionary_Create();
      core::JSON(config).Load(R"({"storage":{"deltaCacheSize":1048576}})");
      ASSERT_TRUE(StorageDelta_Configure(deltas, config, nullptr));
      Dictionary_Release(&config);
      StorageDelta_SetSourceHandle(deltas, &local);
      test::copy::SetDeltaSource(&remote, &source);
    }
    RequestSlots* slots = RequestSlots_Create();
    RequestSlots_Resize(slots, 4);
    constexpr uint8_t kFetch = base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut;
    int local_errors = 0;
    if (verify) {
      Engine check;
      ASSERT_TRUE(check.Run(target.main(), &local, nullptr, &remote, slots, target.get(), nullptr,
                            base::kStorageCopyCheckDest));
      local_errors = check.local_errors;
    } else if (side) {
      // As the repository installs with "inplace" off: into the pending
      // storage instead of the destination.
      Engine copy;
      ASSERT_TRUE(copy.Run(target.main(), &local, &pending, &remote, slots, target.get(), nullptr,
                           kFetch | base::kStorageCopyCheckPending | base::kStorageCopyPendingMode));
    } else if (pending_store) {
      // As the repository updates by deltas: into the pending store while
      // the installation stays whole, then in place.
      // Pieces rebuilt from deltas go over the installation, staged beside
      // the files they change; the apply leaves what the copy placed.
      Engine copy;
      ASSERT_TRUE(copy.Run(target.main(), &local, &pending, &remote, slots, target.get(), installed.get(),
                           kFetch | base::kStorageCopyCheckPending | base::kStorageCopyPendingMode |
                               base::kStorageCopyAutoMask |
                               (delta ? base::kStorageCopyAllowVCDiff | base::kStorageCopyPutChanged : 0)));
      const core::BitField* placed = StorageCopy_GetPlacedBitFieldHandle(copy.copy);
      Line(("placed " + std::to_string(placed->set_bit_count)).c_str());
      Engine apply;
      StorageCopy_SetMaskBitFieldHandle(apply.copy, placed);
      ASSERT_TRUE(apply.Run(target.main(), &local, &pending, &remote, slots, target.get(), installed.get(),
                            kFetch | base::kStorageCopyCheckPending));
    } else {
      Engine copy;
      ASSERT_TRUE(copy.Run(target.main(), &local, nullptr, &remote, slots, target.get(),
                           update ? installed.get() : nullptr,
                           kFetch | (update ? base::kStorageCopyAutoMask : 0)));
    }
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
    if (verify) Line(("errors " + std::to_string(local_errors)).c_str());
    Storage_SetDeltaSourceCallback(&remote, nullptr, nullptr);
    Storage_Shutdown(&remote);
    target.main().PumpUntil([&] { return Storage_GetPendingRequests(&remote) == 0 && target.main().Pump(); });
    Storage_SetInterface(&remote, nullptr);
    target.main().Pump();
    if (pending_store || side) Storage_SetInterface(&pending, nullptr);
    Storage_SetInterface(&local, nullptr);
    StorageDelta_Delete(&deltas);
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

  // Version `seed`: its tree, metafile and pieces (in `form`) on the
  // server, and its metafile (kept in `meta`); the metafile's path.
  std::string Produce(const std::string& name, uint32_t seed, const std::vector<std::string>& drop,
                      const std::string& form, test::ScopedMetaFile* meta) {
    const std::string tree = dir_ / (name + "/");
    fs::remove_all(tree);
    test::producer::MakeTree(tree, seed);
    for (const std::string& gone : drop) fs::remove(tree + gone);
    test::producer::Bundle& bundle = bundles_[name];
    bundle = test::producer::Bundle(tree, dir_ / (name + "-bundle/"),
                                    "--piece-size 4096 --padding file --align 512 --id " + name);
    EXPECT_TRUE(bundle.ok());
    EXPECT_EQ(meta->LoadPath(bundle.meta()), 0);
    test::pieces::ServePieces(bundle, meta->get(), nginx_->root(), form);
    return bundle.meta();
  }

  // Runs the driver; kills it after `kill_after` lines (0: never). Its
  // lines; *finished when it printed "done" and exited with 0.
  std::vector<std::string> Drive(const std::string& target, const std::string& installed, int kill_after,
                                 bool verify, bool* finished) {
    // The side folder is checked as the install it holds.
    const std::string out_dir = verify && side_ ? pending_ : out();
    const std::string command =
        "COPY_DRIVER_TARGET='" + target + "' COPY_DRIVER_INSTALLED='" + installed + "' COPY_DRIVER_URL='" +
        nginx_->Url("/") + "' COPY_DRIVER_OUT='" + out_dir + "' COPY_DRIVER_FLAGS='" + flags_ +
        "' COPY_DRIVER_PENDING='" + pending_ + "' COPY_DRIVER_SIDE='" + (side_ ? "1" : "") +
        "' COPY_DRIVER_VERIFY='" + (verify ? "1" : "") +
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
      if (line == "piece" || line == "erase" || line == "done" || line.rfind("errors ", 0) == 0 ||
          line.rfind("placed ", 0) == 0)
        seen.push_back(line);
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

  // Kills the run a few times at random points, then lets it finish. The
  // pieces its runs' copies left in place in the installation, added up.
  int RunKilled(const std::string& target, const std::string& installed, std::mt19937* random, int lines) {
    int placed = 0;
    const auto count = [&](const std::vector<std::string>& seen) {
      for (const std::string& line : seen)
        if (line.rfind("placed ", 0) == 0) placed += std::stoi(line.substr(7));
    };
    for (int round = 0; round < 4; ++round) {
      bool finished = false;
      count(Drive(target, installed, std::uniform_int_distribution<int>(1, lines)(*random), false, &finished));
      if (finished) break;
    }
    bool finished = false;
    count(Drive(target, installed, 0, false, &finished));
    EXPECT_TRUE(finished);
    return placed;
  }
  void ExpectVerified(const std::string& target, const std::string& tree) {
    test::tree::ExpectEqualTrees(tree, side_ ? pending_ : out());
    bool finished = false;
    const std::vector<std::string> lines = Drive(target, "", 0, true, &finished);
    ASSERT_TRUE(finished);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "errors 0"), lines.end()) << "every piece verifies in place";
    EXPECT_EQ(test::ReadFile(dir_ / "beside/keep"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "beside"), fs::directory_iterator()), 1);
  }
  std::string out() { return dir_ / "out/"; }

  // How the update reaches the installation.
  enum class Road { kInPlace, kPendingStore, kDeltas };

  // Installs v1 and updates it to v2, each killed at random and resumed,
  // twice over; the pieces in `form`, the update by `road`.
  void InstallAndUpdate(const std::string& form, Road road) {
    const bool deltas = road == Road::kDeltas;
    test::ScopedMetaFile v1_meta;
    test::ScopedMetaFile v2_meta(&v1_meta.main());
    const std::string v1 = Produce("v1", 1, {}, form, &v1_meta);
    const std::string v2 = Produce("v2", 2, {"run.sh", "d/elink"}, form, &v2_meta);
    flags_ = "pad";
    if (deltas) {
      test::pieces::ServeDeltas(dir_, nginx_->root(), bundles_["v2"], v2_meta.get(), bundles_["v1"], v1_meta.get());
      flags_ = "pad,vcdiff";
    }
    std::mt19937 random(20261216);
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      fs::remove_all(out());
      fs::remove_all(dir_ / "pending");
      pending_.clear();
      RunKilled(v1, "", &random, 24);
      ExpectVerified(v1, dir_ / "v1/");
      if (road != Road::kInPlace) pending_ = dir_ / "pending/";
      const int placed = RunKilled(v2, v1, &random, road != Road::kInPlace ? 60 : 30);
      // Rebuilt pieces go over the installation, not into the pending store.
      if (deltas) {
        EXPECT_GT(placed, 0);
      }
      ExpectVerified(v2, dir_ / "v2/");
    }
  }

  // Installs v1 into the side folder, killed at random and resumed.
  void InstallBeside(const std::string& form) {
    test::ScopedMetaFile v1_meta;
    const std::string v1 = Produce("v1", 1, {}, form, &v1_meta);
    side_ = true;
    pending_ = dir_ / "side/";
    std::mt19937 random(20261217);
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      fs::remove_all(out());
      fs::remove_all(pending_);
      RunKilled(v1, "", &random, 24);
      ExpectVerified(v1, dir_ / "v1/");
    }
  }

  test::TempDir dir_;
  std::unique_ptr<test::NginxPeer> nginx_;
  std::map<std::string, test::producer::Bundle> bundles_;
  std::string flags_ = "pad";
  std::string pending_;
  bool side_ = false;
};

// Plain pieces stream into their place before their digest is known.
TEST_F(CopyKillPeer, PlainPiecesSurviveSigkillAnywhere) { InstallAndUpdate("bare", Road::kInPlace); }

TEST_F(CopyKillPeer, GzipPiecesSurviveSigkillAnywhere) { InstallAndUpdate("gzip", Road::kInPlace); }

// The update's pieces come as deltas whose sources are the installed files.
TEST_F(CopyKillPeer, DeltaUpdateSurvivesSigkillAnywhere) { InstallAndUpdate("gzip", Road::kDeltas); }

// The update's pieces stream into their piece files of the pending store
// (a file left by a killed run is replaced only by verified bytes), then
// are applied in place.
TEST_F(CopyKillPeer, PendingStorePiecesSurviveSigkillAnywhere) {
  InstallAndUpdate("bare", Road::kPendingStore);
}

TEST_F(CopyKillPeer, GzipPendingStorePiecesSurviveSigkillAnywhere) {
  InstallAndUpdate("gzip", Road::kPendingStore);
}

// Pieces stream into the files of a side folder that holds the install.
TEST_F(CopyKillPeer, SideFolderPiecesSurviveSigkillAnywhere) { InstallBeside("gzip"); }

}  // namespace
