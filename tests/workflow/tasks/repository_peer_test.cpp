// The repository tasks on file storages: a producer's tree as the remote
// source. RepositoryCheck answers "install", then, after RepositorySync,
// "upToDate"; a newer version is "update" and RepositorySync brings it in;
// RepositoryErase empties the tree; a configuration without "repository"
// fails with the configuration error; progress ends at 1. A stray local file
// leaves the local storage without errors; files and folders that trade
// places between versions install both ways from nginx; a metafile answered
// badly once is fetched again on the retry. A piece server that
// stalls marks the task with the repository's last error, cleared once the
// pieces come again; with "stallTimeout" the stall fails the task. A sync
// whose catalog is signed by a key of the task's "store" installs from nginx;
// a forged catalog is refused with the catalog's JSON error.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/platform/platform-file-lock.h"
#include "core/trust/authenticate.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/mounted_file_system.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(const test::TaskRun& run) {
  std::string text;
  for (const std::string& line : run.log.lines) text += line + "\n";
  return text;
}

class RepositoryTasksPeer : public test::TasksTest {
 protected:
  void SetUp() override { AsyncFile_Init(); }
  void TearDown() override { AsyncFile_Remove(); }
  struct Version {
    std::string tree;
    std::string meta;
  };
  Version Produce(const std::string& name, uint32_t seed) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"), "--piece-size 4096 --id " + name);
    EXPECT_TRUE(bundle.ok());
    return {tree, bundle.meta()};
  }
  // A task of `type` for `version` (extra arguments as a JSON tail).
  test::TaskRun Task(const std::string& type, const Version& version, const std::string& extra = "") {
    const std::string name = fs::path(version.tree).parent_path().filename().string();
    return RunUntilDone(R"({"main": {"type": ")" + type + R"(", "repository": "demo", "authenticate": false, "metafile": ")" +
                        (dir_ / "state/meta.json") + R"(", "remote": {"id": ")" + name + R"(", "metafile": ")" +
                        version.meta + R"(", "type": "file", "path": ")" + version.tree +
                        R"("}, "local": {"type": "file", "path": ")" + out() +
                        R"("}, "install": "install", "update": "update", "upToDate": "upToDate")" + extra + "}" +
                        test::Targets({"install", "update", "upToDate"}) + "}");
  }
  std::string out() { return dir_ / "out/"; }
  std::string Result(const test::TaskRun& run) { return run.started.empty() ? "" : run.started.back(); }
  test::TempDir dir_;
};

TEST_F(RepositoryTasksPeer, CheckSyncUpdateErase) {
  const Version v1 = Produce("v1", 1);
  test::TaskRun run = Task("RepositoryCheck", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  EXPECT_EQ(Result(run), "install") << Lines(run);

  run = Task("RepositorySync", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v1.tree, out());
  EXPECT_EQ(test::ReadFile(dir_ / "state/meta.json"), test::ReadFile(v1.meta));
  EXPECT_NE(run.status.find(R"("progress":1)"), std::string::npos) << run.status;

  run = Task("RepositorySync", v1, R"(, "check": true)");
  EXPECT_EQ(Result(run), "upToDate") << Lines(run);

  const Version v2 = Produce("v2", 2);
  EXPECT_EQ(Result(Task("RepositoryCheck", v2)), "update");
  run = Task("RepositorySync", v2);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v2.tree, out());

  run = Task("RepositoryErase", v2);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out()));
}

// A stray file in the installation folder keeps the exists check on: every
// piece's local read finds its file missing, an error the local storage
// counts and that is given back once, so the storage ends with none.
TEST_F(RepositoryTasksPeer, IgnoredLocalReadsAreGivenBackOnce) {
  const Version v1 = Produce("v1", 1);
  fs::create_directories(out());
  ASSERT_TRUE(test::WriteFile(out() + "stray.txt", "in no version"));
  const test::TaskRun run = Task("RepositorySync", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  void* status = Dictionary_Create();
  ASSERT_TRUE(core::JSON(status).Load(std::string_view(run.status)));
  int local_errors = -1;
  EXPECT_TRUE(Dictionary_GetInt32ByPath(status, "local.errorCount", &local_errors)) << run.status;
  EXPECT_EQ(local_errors, 0) << run.status;
  Dictionary_Release(&status);
  fs::remove(out() + "stray.txt");
  test::tree::ExpectEqualTrees(v1.tree, out());
}

// Versions in which a file becomes a folder and folders become files, from
// a piece server: each update installs its tree exactly, both ways. (A run
// that makes no progress fails by its stall time-out.)
TEST_F(RepositoryTasksPeer, FilesAndFoldersTradePlacesAcrossVersions) {
  test::NginxPeer nginx{test::NginxPeer::Options{}};
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  const auto make = [&](const std::string& name, const std::vector<std::pair<std::string, size_t>>& files) {
    const std::string tree = dir_ / (name + "/");
    uint32_t seed = name == "v1" ? 1 : 100;
    for (const auto& [file, size] : files) {
      fs::create_directories(fs::path(tree + file).parent_path());
      const std::vector<uint8_t> bytes = test::RandomBytes(size, file == "keep.bin" ? 7 : seed++);
      EXPECT_TRUE(test::WriteFile(tree + file, std::string(bytes.begin(), bytes.end())));
    }
    const std::string out = dir_ / (name + "-bundle/");
    EXPECT_TRUE(test::producer::Bundle(tree, out, "--piece-size 4096 --id " + name).ok());
    EXPECT_TRUE(test::producer::Run("serve " + out + "meta.json " + out + "gzip-padded " + nginx.root()));
    fs::copy_file(out + "meta.json", nginx.root() + name + ".json");
    return tree;
  };
  const std::string v1 = make("v1", {{"x", 5000}, {"y/inside", 3000}, {"z/deep/file", 100}, {"keep.bin", 6000}});
  const std::string v2 = make("v2", {{"x/inside", 3000}, {"y", 7000}, {"z", 50}, {"keep.bin", 6000}});
  for (const auto& [name, tree] : {std::pair{"v1", v1}, {"v2", v2}, {"v1", v1}}) {
    SCOPED_TRACE(name);
    const test::TaskRun run = RunUntilDone(
        R"({"main": {"type": "RepositorySync", "repository": "demo", "authenticate": false, "metafile": ")" +
        (dir_ / "state/meta.json") + R"(", "remote": {"id": ")" + name + R"(", "metafile": ")" +
        nginx.Url(std::string("/") + name + ".json") + R"(", "type": "httpPiece", "url": ")" + nginx.Url("/") +
        R"("}, "local": {"type": "file", "path": ")" + out() + R"("}, "stallTime": 5, "stallTimeout": 5}})");
    EXPECT_TRUE(run.completed) << Lines(run);
    EXPECT_TRUE(run.errors.empty()) << Lines(run);
    test::tree::ExpectEqualTrees(tree, out());
  }
}

// A metafile answered once with half its body, or once with a byte changed
// while the task names its digest: that load fails, and the retry fetches
// the document again rather than the stored copy of the bad answer, long
// before the back-off of a second failure (15 s) or the stall time-out.
TEST_F(RepositoryTasksPeer, ABadMetafileAnswerIsFetchedAgain) {
  const Version v1 = Produce("v1", 1);
  const std::string meta = test::ReadFile(v1.meta);
  std::string changed = meta;
  changed[meta.size() / 2] ^= 0x01;
  const std::string digest =
      Hash_QuickString(Hash_InterfaceFromName("SHA256"), reinterpret_cast<const uint8_t*>(meta.data()), meta.size());
  const struct {
    const char* name;
    std::string first;
    std::string extra;
    const char* failure;
  } rows[] = {
      {"half", meta.substr(0, meta.size() / 2), "", "Code(987)"},
      {"changed", changed, R"(, "metafileDigest": ")" + digest + "\"", "Code(979)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::PythonHttpPeer server;
    ASSERT_TRUE(server.ok());
    server.Answer("/meta.json", {{.body = row.first}, {.body = meta}});
    const std::string local = dir_ / (std::string(row.name) + "/");
    const test::TaskRun run = RunUntilDone(
        R"({"main": {"type": "RepositorySync", "repository": "demo", "authenticate": false, "metafile": ")" + local +
        R"(meta.json", "remote": {"id": "v1", "metafile": ")" + server.Url("/meta.json") +
        R"(", "type": "file", "path": ")" + v1.tree + R"("}, "local": {"type": "file", "path": ")" + local +
        R"(out/"}, "stallTime": 5, "stallTimeout": 5)" + row.extra + "}}");
    EXPECT_TRUE(run.completed) << Lines(run);
    EXPECT_TRUE(run.errors.empty()) << Lines(run);
    EXPECT_EQ(server.Count("/meta.json"), 2) << Lines(run);
    EXPECT_NE(Lines(run).find(std::string("Source(MetaFileRemote:4) Index(-1) Count(1) Type (GET:1) ") + row.failure),
              std::string::npos)
        << Lines(run);
    test::tree::ExpectEqualTrees(v1.tree, local + "out/");
    EXPECT_EQ(test::ReadFile(local + "meta.json"), meta);
  }
}

// Another program holds the content: with "lockWait" false the sync ends
// at once with the error a page turns into its sentence, and writes
// nothing. A tree left between two versions (its transition record beside
// the metafile) is no "upToDate" for a check until a sync has repaired it.
TEST_F(RepositoryTasksPeer, ABusyContentIsRefusedAndATreeInTransitionIsNotUpToDate) {
  const Version v1 = Produce("v1", 1);
  {
    fs::create_directories(dir_ / "state");
    int held = -1, error = 0;
    ASSERT_EQ(Platform_TryLockFile((dir_ / "state/meta.json.lock").c_str(), &held, &error), kPlatformLockTaken);
    const test::TaskRun run = Task("RepositorySync", v1, R"(, "lockWait": false)");
    Platform_UnlockFile(&held);
    EXPECT_TRUE(run.HasError("RepositorySync_Error_ContentBusy")) << Lines(run);
    EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
    EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out()));
  }
  ASSERT_TRUE(Task("RepositorySync", v1).errors.empty());
  EXPECT_EQ(Result(Task("RepositoryCheck", v1)), "upToDate");
  // As an update in place leaves it when it is cut short.
  fs::copy_file(v1.meta, dir_ / "state/meta.json.transition");
  test::WriteFile(out() + "d/small.txt", "half of another version");
  EXPECT_EQ(Result(Task("RepositoryCheck", v1)), "update");
  const test::TaskRun run = Task("RepositorySync", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v1.tree, out());
  EXPECT_EQ(Result(Task("RepositoryCheck", v1)), "upToDate");
}

TEST_F(RepositoryTasksPeer, MissingRepositoryNameIsAConfigurationError) {
  const test::TaskRun run = RunUntilDone(R"({"main": {"type": "RepositorySync", "local": {"type": "file", "path": ")" +
                                         out() + R"("}}})");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.HasError("Repository_ErrorSource_Config")) << Lines(run);
}

// A python3 server of a directory whose answers wait while the flag file
// exists.
class StallingServer {
 public:
  explicit StallingServer(const std::string& root) {
    const std::string script = dir_ / "server.py";
    test::WriteFile(script,
                    "import http.server, os, sys, time\n"
                    "root, flag, port_file = sys.argv[1:4]\n"
                    "class Handler(http.server.SimpleHTTPRequestHandler):\n"
                    "    def __init__(self, *a, **k):\n"
                    "        super().__init__(*a, directory=root, **k)\n"
                    "    def do_GET(self):\n"
                    "        while os.path.exists(flag):\n"
                    "            time.sleep(0.02)\n"
                    "        super().do_GET()\n"
                    "    def log_message(self, *a):\n"
                    "        pass\n"
                    "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)\n"
                    "open(port_file + '.part', 'w').write(str(server.server_address[1]))\n"
                    "os.rename(port_file + '.part', port_file)\n"
                    "server.serve_forever()\n");
    Stall(true);
    const std::string pid = test::RunCommand("/usr/bin/python3 " + script + " " + root + " " + flag() + " " +
                                             (dir_ / "port") + " >/dev/null 2>&1 & echo $!")
                                .value_or("0");
    pid_ = std::stoi(pid);
    for (int i = 0; i < 500 && !fs::exists(dir_ / "port"); ++i) test::RunCommand("sleep 0.01");
    port_ = std::atoi(test::ReadFile(dir_ / "port").c_str());
  }
  ~StallingServer() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  void Stall(bool stall) {
    if (stall) {
      test::WriteFile(flag(), "");
    } else {
      fs::remove(flag());
    }
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool ok() const { return port_ > 0; }

 private:
  std::string flag() const { return dir_ / "stall"; }
  test::TempDir dir_;
  int pid_ = 0;
  int port_ = 0;
};

class RepositoryStallPeer : public RepositoryTasksPeer {
 protected:
  // v1's pieces served by the stalling server; a sync task with a stall
  // time of 1 s and `extra` arguments, into `local` (default out()).
  test::TaskRun BeginSync(StallingServer* server, const std::string& extra, const std::string& local = "") {
    return Begin(R"({"main": {"type": "RepositorySync", "repository": "demo", "authenticate": false, "metafile": ")" +
                 (dir_ / "state/meta.json") + R"(", "remote": {"id": "v1", "metafile": ")" + v1_.meta +
                 R"(", "type": "httpPiece", "url": ")" + server->Url() + R"("}, "local": {"type": "file", "path": ")" +
                 (local.empty() ? out() : local) + R"("}, "stallTime": 1)" + extra + "}}");
  }
  void SetUp() override {
    RepositoryTasksPeer::SetUp();
    v1_ = Produce("v1", 1);
    ASSERT_TRUE(test::producer::Run("serve " + v1_.meta + " " + (dir_ / "v1-bundle/gzip-padded") + " " +
                                    (dir_ / "www")));
  }
  // Pumps until `done` (at most 20 s).
  bool PumpUntil(const std::function<bool()>& done) {
    return main_.PumpUntil(
        [&] {
          NotificationCenter_Process();
          return done();
        },
        20000);
  }
  Version v1_;
};

TEST_F(RepositoryStallPeer, AStallMarksTheTaskUntilThePiecesComeAgain) {
  StallingServer server(dir_ / "www");
  ASSERT_TRUE(server.ok());
  test::TaskRun run = BeginSync(&server, "");
  ASSERT_TRUE(PumpUntil([&] { return Task_GetErrorCount(run.task) > 0; }));
  run = Read(std::move(run));
  EXPECT_FALSE(run.completed);
  EXPECT_TRUE(run.HasError("Repository_ErrorSource_StorageRemote")) << Lines(run);
  EXPECT_TRUE(run.HasError("Repository_ErrorType_GET")) << Lines(run);
  server.Stall(false);
  run = Await(std::move(run));
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v1_.tree, out());
}

TEST_F(RepositoryStallPeer, StallTimeoutFailsTheTask) {
  StallingServer server(dir_ / "www");
  ASSERT_TRUE(server.ok());
  test::TaskRun run = BeginSync(&server, R"(, "stallTimeout": 1.5)");
  ASSERT_TRUE(PumpUntil([&] { return Task_IsCompleted(run.task); }));
  run = Finish(std::move(run));
  EXPECT_TRUE(run.HasError("RepositorySync_Error_StallTimeout")) << Lines(run);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
}

// A full disk under the sync: the stall says its cause as a task error at
// once, and the stall time-out ends the task as it ends a server's stall.
TEST_F(RepositoryStallPeer, AFullDiskIsSaidAtTheStallAndEndsAtTheTimeOut) {
  test::SmallFileSystem small(dir_ / "small", "48k");
  if (!small.ok()) GTEST_SKIP() << "no tmpfs mount here: " << small.failure();
  StallingServer server(dir_ / "www");
  ASSERT_TRUE(server.ok());
  server.Stall(false);
  test::TaskRun run = BeginSync(&server, R"(, "stallTimeout": 2)", dir_ / "small/out/");
  ASSERT_TRUE(PumpUntil([&] { return Task_HasError(run.task, "Repository_LocalFault_NotEnoughSpace"); }));
  EXPECT_FALSE(Task_IsCompleted(run.task)) << "said while the sync waits";
  ASSERT_TRUE(PumpUntil([&] { return Task_IsCompleted(run.task); }));
  run = Finish(std::move(run));
  EXPECT_TRUE(run.HasError("Platform_Error_NotEnoughSpace")) << Lines(run);
  EXPECT_TRUE(run.HasError("Repository_ErrorSource_StorageLocal")) << Lines(run);
  EXPECT_TRUE(run.HasError("RepositorySync_Error_StallTimeout")) << Lines(run);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
}

// A tree the disk cannot hold (the sample tree's symbolic links on exFAT)
// fails the task at once with the cause, with no stall time-out set, and
// records nothing; before, the link was retried every 5 s for ever.
TEST_F(RepositoryStallPeer, ATreeTheDiskCannotHoldFailsTheTaskAtOnce) {
  test::MountedFileSystem exfat(test::MountedFileSystem::kExFat, dir_ / "exfat-80a", dir_ / "scratch");
  if (!exfat.ok()) GTEST_SKIP() << "no exFAT mount here: " << exfat.failure();
  StallingServer server(dir_ / "www");
  ASSERT_TRUE(server.ok());
  server.Stall(false);
  test::TaskRun run = BeginSync(&server, "", dir_ / "exfat-80a/out/");
  ASSERT_TRUE(PumpUntil([&] { return Task_IsCompleted(run.task); }));
  run = Finish(std::move(run));
  EXPECT_TRUE(run.HasError("Repository_LocalFault_LinkRefused")) << Lines(run);
  EXPECT_FALSE(run.HasError("RepositorySync_Error_StallTimeout")) << Lines(run);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
}

// Signs for the catalog test (PyJWT over python3-cryptography): argv[1] the
// piece server, argv[2] the remote metafile, argv[3] the folder to write to.
// There: keys.json (the trusted key as a JWKS), the metafile signed by it,
// and the catalog of "v1" signed by it (good/) and by a key nobody trusts
// under the same key id (forged/).
constexpr const char* kCatalogSigner = R"(import base64, json, jwt, os, sys
from cryptography.hazmat.primitives.asymmetric import ec
server, metafile, out = sys.argv[1:4]
trusted, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
n = trusted.public_key().public_numbers()
b = lambda i: base64.urlsafe_b64encode(i.to_bytes(32, 'big')).rstrip(b'=').decode()
json.dump({'keys': [{'kty': 'EC', 'crv': 'P-256', 'use': 'sig', 'alg': 'ES256', 'kid': 'catalogs',
                     'x': b(n.x), 'y': b(n.y)}]}, open(out + '/keys.json', 'w'))
head = {'kid': 'catalogs'}
open(out + '/meta/v1.json', 'w').write(jwt.encode(json.load(open(metafile)), trusted, 'ES256', headers=head))
catalog = {'id': 'v1', 'metafile': '/meta/v1.json', 'config': {'remote': {'type': 'httpPiece', 'url': server}}}
for name, key in (('good', trusted), ('forged', other)):
    os.makedirs(out + '/' + name + '/v1')
    open(out + '/' + name + '/v1/catalog.json', 'w').write(jwt.encode(catalog, key, 'ES256', headers=head))
print('signed', end='')
)";

class RepositorySignedCatalogPeer : public RepositoryTasksPeer {
 protected:
  void SetUp() override {
    RepositoryTasksPeer::SetUp();
    Authenticate_SetEnabled(true);
    v1_ = Produce("v1", 1);
    ASSERT_TRUE(nginx_.ok()) << nginx_.failure();
    const std::string www = nginx_.root();
    ASSERT_TRUE(test::producer::Run("serve " + v1_.meta + " " + (dir_ / "v1-bundle/gzip-padded") + " " + www));
    fs::create_directories(www + "meta");
    test::WriteFile(dir_ / "sign.py", kCatalogSigner);
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + dir_ / "sign.py" + " " + nginx_.Url("/") + " " + v1_.meta + " " +
                               www),
              std::optional<std::string>("signed"))
        << "python3-jwt and python3-cryptography are needed";
  }
  void TearDown() override {
    Authenticate_SetEnabled(false);
    RepositoryTasksPeer::TearDown();
  }
  // The workflow: "keys" loads the trusted key as the store "catalogs";
  // "good" and "forged" sync from the catalogs so named, read through it.
  test::TestWorkflow& Document() {
    std::string document = R"({"keys": {"type": "CertStoreLoad", "authenticate": false, "url": "file://)" +
                           nginx_.root() + R"(keys.json", "name": "catalogs"})";
    for (const char* name : {"good", "forged"})
      document += std::string(R"(, ")") + name +
                  R"(": {"type": "RepositorySync", "repository": "demo", "store": "catalogs", "metafile": ")" +
                  (dir_ / "state/meta.json") + R"(", "catalog": ")" + nginx_.Url(std::string("/") + name) +
                  R"(", "remote": {"id": "v1"}, "local": {"type": "file", "path": ")" + out() +
                  R"("}, "stallTime": 0.5, "stallTimeout": 0.5})";
    return Workflow(document + "}");
  }
  test::NginxPeer nginx_{test::NginxPeer::Options{}};
  Version v1_;
};

TEST_F(RepositorySignedCatalogPeer, SyncsFromASignedCatalogAndRefusesAForgedOne) {
  test::TestWorkflow& workflow = Document();
  const test::TaskRun keys = Await(Begin(workflow, "keys"));
  ASSERT_TRUE(keys.errors.empty()) << Lines(keys);

  test::TaskRun forged = Begin(workflow, "forged");
  ASSERT_TRUE(main_.PumpUntil(
      [&] {
        NotificationCenter_Process();
        return Task_IsCompleted(forged.task);
      },
      20000));
  forged = Finish(std::move(forged));
  EXPECT_TRUE(forged.HasError("Repository_ErrorSource_Catalog")) << Lines(forged);
  EXPECT_TRUE(forged.HasError("WebGet_Error_JSON")) << Lines(forged);
  // The signature did not verify: the JSON reader's code 10, reset, never trusted.
  const char* refused = "Source(Catalog:2) Index(-1) Count(1) Type (GET:1) Code(987) CodeEx(10) Response(Reset: 3)";
  EXPECT_NE(Lines(forged).find(refused), std::string::npos)
      << Lines(forged);
  EXPECT_TRUE(forged.HasError("RepositorySync_Error_StallTimeout")) << Lines(forged);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out())) << "nothing installed";

  const test::TaskRun good = Await(Begin(workflow, "good"));
  EXPECT_TRUE(good.completed);
  EXPECT_TRUE(good.errors.empty()) << Lines(good);
  test::tree::ExpectEqualTrees(v1_.tree, out());
  EXPECT_EQ(test::ReadFile(dir_ / "state/meta.json"), test::ReadFile(nginx_.root() + "meta/v1.json"))
      << "the remote bytes, signed";
}

}  // namespace
