// The repository end to end on file storages: a producer's tree is the
// remote source, a fresh directory the local storage. Refresh reports what
// is installed, synchronise installs the tree and saves the remote metafile
// byte for byte, erase removes it again; configuration errors stop every
// machine; the script method "setActive" pauses and resumes.
#include "base/repository/repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/repository/base-interop.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/threads/thread.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/base/support/web_client.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests share this fixture: a produced version v1 as the remote side, and one temporary directory
// holding the install target and the saved metafile. The driver steps the repository on the main
// thread and collects its log, which the expectations print on failure. A test closes each
// repository it makes before it ends, because TearDown releases the dictionary and async file
// support they were made with.
class RepositoryPeer : public ::testing::Test {
 protected:
  // Async file support comes up before any repository exists. The defaults loaded into app_ are
  // handed to each repository as its second dictionary, so the JSON built by Config can leave them
  // out.
  void SetUp() override {
    AsyncFile_Init();
    app_ = Dictionary_Create();
    core::JSON(app_).Load(test::copy::kStorageDefaults);
    v1_ = Produce("v1", 1);
  }
  void TearDown() override {
    Dictionary_Release(&app_);
    AsyncFile_Remove();
  }

  // Both members are paths: the tree directory, with its trailing slash, and the metafile that the
  // producer wrote for it.
  struct Version {
    std::string tree;
    std::string meta;
  };
  // The name serves three times: "v1" gives the tree v1/, the bundle v1-bundle/ and the producer's
  // --id v1. Config relies on this when it reads the id back from the tree path. The seed picks
  // the content, so versions that should differ need different seeds.
  Version Produce(const std::string& name, uint32_t seed) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"), "--piece-size 4096 --id " + name);
    EXPECT_TRUE(bundle.ok());
    return {tree, bundle.meta()};
  }
  // The remote id is taken from the tree path: for ".../v1/" the parent path is ".../v1" and its
  // filename "v1". `extra` lands inside the outer object, right after the fileCompletes member, so
  // it has to begin with a comma.
  std::string Config(const Version& version, const std::string& extra = "") {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":")" +
           fs::path(version.tree).parent_path().filename().string() + R"(","metafile":")" + version.meta +
           R"(","type":"file","path":")" + version.tree + R"("},"local":{"type":"file","path":")" + out() +
           R"("},"requests":4,"fileCompletes":4)" + extra + "}";
  }
  std::string out() { return dir_ / "out/"; }
  std::string metafile() { return dir_ / "state/meta.json"; }

  Repository* Make(const std::string& config) { return driver_.Make(config, app_); }
  void RunMachine(Repository* repository, uint32_t state_bit) { driver_.RunMachine(repository, state_bit); }
  void Refresh(Repository* repository) { driver_.Refresh(repository); }
  void Sync(Repository* repository) { driver_.Sync(repository); }
  // Synchronises and expects `version` installed without an error.
  void SyncExpecting(Repository* repository, const Version& version) {
    // The error count is checked first, so that a failed run shows its log next to the differences
    // in the tree and the metafile.
    Sync(repository);
    EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
    test::tree::ExpectEqualTrees(version.tree, out());
    EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(version.meta));
  }
  void Close(Repository** repository) { driver_.Close(repository); }
  test::MainThread& main() { return main_; }

  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  // Takes the address of main_, so main_ must be declared earlier; it is then also destroyed later
  // than the driver.
  test::RepositoryDriver driver_{&main_};
  // An alias for the driver's own log, hence declared after driver_. Clearing it in a test clears
  // what the driver has collected.
  std::string& log_ = driver_.log;
  void* app_ = nullptr;
  Version v1_;
};

// Under ThreadSanitizer too: the storages' pools, the owner and the main thread.
using RepositoryConcurrencyPeer = RepositoryPeer;

// A save killed before its rename leaves a sibling "meta.json.saving-XXXXXX":
// the next save and the erase remove such siblings, and only those (a user's
// "meta.json.backup" stays).
TEST_F(RepositoryConcurrencyPeer, InstallThenUpToDateThenErase) {
  // The repository has not run yet, so the test makes the directory itself in order to plant the
  // two sibling files.
  fs::create_directories(dir_ / "state");
  test::WriteFile(metafile() + ".saving-Ab12Cd", "interrupted");
  test::WriteFile(metafile() + ".backup", "a file of its own");
  Repository* repository = Make(Config(v1_));
  Refresh(repository);
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_NOTINSTALLED, 0u) << log_;
  EXPECT_NE(log_.find("Refresh stopped (demo)"), std::string::npos);
  SyncExpecting(repository, v1_);
  Close(&repository);
  EXPECT_FALSE(fs::exists(metafile() + ".saving-Ab12Cd"));
  EXPECT_TRUE(fs::exists(metafile() + ".backup"));
  // The backup is not the repository's to delete. Left in place, it would keep "state" from
  // becoming empty, and the check that the directory goes away after the erase would fail.
  fs::remove(metafile() + ".backup");
  test::WriteFile(metafile() + ".saving-Zz9yX8", "interrupted");

  // A new object with the same configuration has no memory of the first run, so what it reports as
  // installed must come from the disk.
  repository = Make(Config(v1_));
  Refresh(repository);
  const uint32_t flags = Repository_GetStateFlags(repository);
  // Both bits have to be clear: a tree that is installed but old would still carry the out-of-date
  // bit.
  EXPECT_EQ(flags & (REPOSITORY_STATEFLAG_NOTINSTALLED | REPOSITORY_STATEFLAG_OUTOFDATE), 0u) << log_;
  Repository_SetErase(repository, true);
  RunMachine(repository, REPOSITORY_STATEFLAG_ERASE);
  EXPECT_FALSE(fs::exists(metafile())) << log_;
  EXPECT_FALSE(fs::exists(dir_ / "state")) << "the emptied directory collapses";
  // Either outcome is accepted, the target directory gone or left empty. On failure the message
  // lists what remains in it.
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out())) << test::RunCommand("find " + out()).value_or("");
  Close(&repository);
}

TEST_F(RepositoryConcurrencyPeer, UpdateReplacesTheOlderVersion) {
  Repository* repository = Make(Config(v1_));
  Refresh(repository);
  Sync(repository);
  Close(&repository);

  // Only the remote side changes. The install directory and the metafile path are the same as for
  // v1, so the refresh finds v1's metafile saved there and reports the installation as out of date
  // instead of missing.
  const Version v2 = Produce("v2", 2);
  repository = Make(Config(v2));
  Refresh(repository);
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_OUTOFDATE, 0u) << log_;
  SyncExpecting(repository, v2);
  Close(&repository);
}

// An nginx server with the v1 tree under /tree/, its metafile under /meta/,
// an alias naming v1 for "demo" and v1's catalog under /catalog/v1/.
class RepositoryDocumentsPeer : public RepositoryPeer {
 protected:
  // The base set-up has to run first, because it produces the v1 tree and metafile that are copied
  // to the server root here. Symbolic links are copied as links, so the served tree keeps its
  // shape.
  void SetUp() override {
    RepositoryPeer::SetUp();
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    fs::copy(v1_.tree, nginx_->root() + "tree", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Serve("meta/v1.json", test::ReadFile(v1_.meta));
    Serve("alias.json", R"({"other": "v9", "demo": "v1"})");
  }
  // Creates the directories on the way and replaces an existing file. The temporary stream closes
  // at the end of its statement, so the text is on disk before a request can ask for it.
  void Serve(const std::string& path, const std::string& text) {
    const fs::path file = nginx_->root() + path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // v1's catalog with `config` (JSON members of its "config").
  void ServeCatalog(const std::string& config) {
    // `config` is placed after the "remote" member and must therefore begin with a comma; an empty
    // string leaves "remote" alone in there. The metafile is given as a path from the server root,
    // the tree as a full URL.
    Serve("catalog/v1/catalog.json", R"({"id":"v1","metafile":"/meta/v1.json","config":{"remote":{"type":"http","url":")" +
                                         nginx_->Url("/tree/") + "\"}" + config + "}}");
  }
  // Neither remote id nor remote metafile: both come from the documents.
  std::string DocumentConfig() {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","alias":")" + nginx_->Url("/alias.json") +
           R"(","catalog":")" + nginx_->Url("/catalog") + R"(","local":{"type":"file","path":")" + out() +
           R"("},"requests":4,"fileCompletes":4})";
  }
  std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(RepositoryDocumentsPeer, InstallsThroughAnAliasAndACatalog) {
  ServeCatalog("");
  Repository* repository = Make(DocumentConfig());
  Refresh(repository);
  // The configuration names no remote id, so "v1" can only come from the alias document. Its other
  // entry, "v9", shows that the lookup goes by the repository's name "demo".
  EXPECT_STREQ(Repository_GetRemoteId(repository), "v1") << log_;
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_NOTINSTALLED, 0u) << log_;
  SyncExpecting(repository, v1_);
  Close(&repository);
}

TEST_F(RepositoryDocumentsPeer, HostileCatalogIsRefusedAndLeavesItsTargetAlone) {
  const std::string sentinel = dir_ / "sentinel/";
  fs::create_directories(sentinel);
  std::ofstream(sentinel + "keep.txt") << "untouched";
  // This catalog tries to move the local storage to a directory of its choosing. Had it been
  // accepted, the synchronisation would write into the sentinel directory instead of out().
  ServeCatalog(R"(,"local":{"type":"file","path":")" + sentinel + "\"}");
  Repository* repository = Make(DocumentConfig());
  Refresh(repository);
  // The sync runs although the catalog is refused, so that the checks below cover the step that
  // would write files.
  Sync(repository);
  int source = 0, code = 0;
  Repository_GetLastError(repository, &source, nullptr, nullptr, &code, nullptr);
  EXPECT_EQ(source, kRepositorySourceConfig);
  EXPECT_EQ(code, 986);
  EXPECT_NE(log_.find("Catalog config refused (local"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Copy configuration failed"), std::string::npos) << log_;
  // The listing catches files added or removed, the content check below an overwritten one.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(sentinel)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(test::ReadFile(sentinel + "keep.txt"), "untouched");
  EXPECT_FALSE(fs::exists(metafile()));
  Close(&repository);
}

TEST_F(RepositoryConcurrencyPeer, ConfigurationErrorsStopEveryMachine) {
  // Swaps the first occurrence of `from` in the valid configuration. `from` has to occur in it
  // exactly as written: otherwise find returns npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string config = Config(v1_);
    config.replace(config.find(from), from.size(), to);
    return config;
  };
  const struct {
    std::string name;
    std::string config;
    std::string line;
  } cases[] = {
      {"no local", R"({"repository":"demo","remote":{"id":"v1","metafile":")" + v1_.meta +
                       R"(","type":"file","path":")" + v1_.tree + R"("},"requests":4,"fileCompletes":4})",
       "Configuration dictionary missing local"},
      {"a source a storage refuses", R"({"repository":"demo","remote":{"id":"v1","metafile":")" + v1_.meta +
                               R"("},"local":{"type":"file","path":")" + out() + R"("},"requests":4,"fileCompletes":4})",
       "Copy configuration failed"},
      {"no remote id", R"({"repository":"demo","local":{"type":"file","path":")" + out() + R"("}})",
       "Remote metafile not loaded"},
      // An HTTP storage can neither store nor delete: its cleanup would fail forever.
      {"an http pending", Config(v1_, R"(,"pending":{"type":"http","url":"http://127.0.0.1:1/"})"),
       "Storage pending of type http cannot keep files"},
      {"no requests", with(R"("requests":4)", R"("requests":0)"), "Configuration value requests out of range (0)"},
      {"too many file completions", with(R"("fileCompletes":4)", R"("fileCompletes":257)"),
       "Configuration value fileCompletes out of range (257)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Repository* repository = Make(c.config);
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    RunMachine(repository, REPOSITORY_STATEFLAG_REFRESH);
    // Some of these configurations may get through the refresh and fail only at the sync. The sync
    // is started only when the refresh has ended, the catalog is there and no error is recorded,
    // since a sync without the catalog is fatal.
    if ((Repository_GetActionFlags(repository) & REPOSITORY_ACTIONFLAG_REFRESH) == 0 &&
        (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_CATALOG) != 0 &&
        Repository_GetErrorCount(repository) == 0) {
      Sync(repository);
    }
    // code_ex starts at 1, so the zero sum after the reset also shows that the call really writes
    // it.
    int source = 0, index = 0, type = 0, code = 0, code_ex = 1;
    Repository_GetLastError(repository, &source, &index, &type, &code, &code_ex);
    EXPECT_EQ(source, 9);
    EXPECT_EQ(code, 986);
    // A configuration error belongs to no piece or file, which the index -1 expresses.
    EXPECT_EQ(index, -1);
    EXPECT_NE(log_.find(c.line), std::string::npos) << log_;
    // The error clears the requests themselves, so no machine is left to start again on the next
    // step.
    EXPECT_EQ(Repository_GetActionFlags(repository) &
                  (REPOSITORY_ACTIONFLAG_SYNC | REPOSITORY_ACTIONFLAG_REFRESH | REPOSITORY_ACTIONFLAG_ERASE),
              0u);
    // The reset takes the index from -1 back to 0 as well, along with the source, type and both
    // codes.
    Repository_Reset(repository);
    Repository_GetLastError(repository, &source, &index, &type, &code, &code_ex);
    EXPECT_EQ(source + index + type + code + code_ex, 0);
    Close(&repository);
  }
}

TEST_F(RepositoryConcurrencyPeer, ScriptSetActivePausesAndResumes) {
  Interop_Init();
  Interop_Add("base", nullptr, nullptr, BaseInterop_CreateInstance, nullptr, nullptr);
  Repository* repository = Make(Config(v1_));
  char id[kClassIdSize] = {};
  snprintf(id, sizeof id, "%s", Repository_GetInstanceId(repository));
  // The script instance is created under the id of the living repository, which ties the two
  // together: calls made to this id change that repository's flags.
  ASSERT_TRUE(Interop_DispatchCreateInstance("QVR.Repository", id, nullptr, nullptr, nullptr));
  // Returns the JSON answer, or "failed" when the dispatch reports false. The main thread is
  // pumped after each call, so work the call has queued there is done before the flags are read.
  auto call = [&](const std::string& arguments) {
    std::ostringstream answer;
    const bool ok = Interop_DispatchInvokeJSON(id, arguments.c_str(), &answer);
    main().Pump();
    return ok ? answer.str() : std::string("failed");
  };
  const uint32_t set_active = 0x527be9ce;
  Repository_SetRefresh(repository, true);
  // One step is enough: with a refresh requested but Active not set, the repository reports itself
  // paused.
  Repository_Process(repository);
  EXPECT_NE(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_PAUSED, 0u) << "refresh without Active";
  EXPECT_NE(call(R"({"method":"setActive","methodHash":)" + std::to_string(set_active) + R"(,"active":true})")
                .find("true"),
            std::string::npos);
  EXPECT_NE(Repository_GetActionFlags(repository) & REPOSITORY_ACTIONFLAG_ACTIVE, 0u);
  // Without the "active" argument the call must fail and leave the flag as the previous call set
  // it, which is on.
  EXPECT_EQ(call(R"({"method":"setActive","methodHash":)" + std::to_string(set_active) + "}"), "failed");
  EXPECT_NE(Repository_GetActionFlags(repository) & REPOSITORY_ACTIONFLAG_ACTIVE, 0u) << "a missing argument changes nothing";
  call(R"({"method":"setActive","methodHash":)" + std::to_string(set_active) + R"(,"active":false})");
  EXPECT_EQ(Repository_GetActionFlags(repository) & REPOSITORY_ACTIONFLAG_ACTIVE, 0u);
  EXPECT_EQ(call(R"({"method":"other","methodHash":1})"), "failed");
  // Well-formed in length at 32 characters, but no repository has this id, so no instance may be
  // created for it.
  char foreign[kClassIdSize] = "0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(Interop_DispatchCreateInstance("QVR.Repository", foreign, nullptr, nullptr, nullptr));
  // The script instance is released before its repository is closed, and the interop layer goes
  // last.
  Interop_DispatchReleaseInstance(id);
  Close(&repository);
  Interop_Remove();
}

using RepositoryPeerDeathTest = RepositoryPeer;

TEST_F(RepositoryPeerDeathTest, SyncBeforeTheCatalogIsFatal) {
  Repository* repository = Make(Config(v1_));
  Repository_SetActive(repository, true);
  Repository_SetSync(repository, true);
  // The death happens in a child process. The repository in this process survives it and still has
  // to be closed.
  EXPECT_DEATH(Repository_Process(repository), "Repository refresh must be called before sync");
  Close(&repository);
}

}  // namespace
