// The repository's state word pass by pass on the fake clock, for the
// edges of its machines and error policy: a two-version catalog that nginx
// does not have falls back to the plain one without counting an error; an
// unreadable local metafile is read again every 5 s; a locked metafile
// during erase is deleted on the 5 s retries; a configuration error stops
// every machine and, after the stall time while Active, reads as stalled.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/repository/repository.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/file-errors.h"
#include "core/runtime/time.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/web_client.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The bits the tables show, by name.
constexpr struct {
  uint32_t bit;
  const char* name;
} kShown[] = {
    {REPOSITORY_STATEFLAG_REFRESH, "REFRESH"},
    {REPOSITORY_STATEFLAG_SYNC, "SYNC"},
    {REPOSITORY_STATEFLAG_ERASE, "ERASE"},
    {REPOSITORY_STATEFLAG_LOCAL, "LOCAL"},
    {REPOSITORY_STATEFLAG_CATALOG, "CATALOG"},
    {REPOSITORY_STATEFLAG_REMOTE, "REMOTE"},
    {REPOSITORY_STATEFLAG_NOTINSTALLED, "NOTINSTALLED"},
    {REPOSITORY_STATEFLAG_OUTOFDATE, "OUTOFDATE"},
    {REPOSITORY_STATEFLAG_STALLED, "STALLED"},
};

std::string Words(uint32_t word) {
  std::string text;
  for (const auto& shown : kShown) {
    if ((word & shown.bit) == 0) continue;
    if (!text.empty()) text += "|";
    text += shown.name;
  }
  return text.empty() ? "-" : text;
}

// One change of the shown bits or of the error count ("errors N"): seconds
// since the trace began. Rows match within 2.5 s (each pass moves the clock by a quarter second
// while nothing is in flight, so retries drift a little).
struct Change {
  double seconds;
  std::string what;
  bool operator==(const Change& other) const {
    return what == other.what && std::abs(seconds - other.seconds) <= 2.5;
  }
};

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << "{" << change.seconds << ", \"" << change.what << "\"}";
}

class RepositoryStatesPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = new test::TempDir();
    test::NginxPeer::Options options;
    options.http = "log_format uris '$request_uri';\n";
    options.server = "access_log " + (*logs_ / "access.log") + " uris;\n";
    nginx_ = new test::NginxPeer(options);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete logs_;
    nginx_ = nullptr;
    logs_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    AsyncFile_Init();
    app_ = Dictionary_Create();
    core::JSON(app_).Load(test::copy::kStorageDefaults);
    test::producer::MakeTree(tree(), 1);
    const test::producer::Bundle bundle(tree(), dir_ / "bundle/", "--piece-size 4096 --id v1");
    ASSERT_TRUE(bundle.ok());
    meta_ = bundle.meta();
    // Only the plain catalog of v2: its update path from v1 is missing.
    const std::string catalog = nginx_->root() + "catalog/v2/";
    fs::create_directories(catalog);
    test::WriteFile(catalog + "catalog.json", R"({"id":"v2","metafile":"/meta/v2.json","config":{}})");
  }
  void TearDown() override {
    test::UnitTest::file_errors_ = nullptr;
    Dictionary_Release(&app_);
    AsyncFile_Remove();
  }
  std::string tree() { return dir_ / "v1/"; }
  std::string metafile() { return dir_ / "state/meta.json"; }
  std::string Local() { return R"(,"local":{"type":"file","path":")" + (dir_ / "out/") + "\"}"; }
  // v1 is installed as far as the metafile and its tree folder tell.
  void Installed() {
    fs::remove_all(dir_ / "state");
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "out");
    fs::copy_file(meta_, metafile());
  }
  std::string Config(const std::string& remote_id, const std::string& extra) {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":")" + remote_id +
           R"(","metafile":")" + meta_ + R"(","type":"file","path":")" + tree() + R"("},"requests":2,"fileCompletes":2)" + extra + "}";
  }

  // Passes on the fake clock, `step` seconds apart, until `done` or
  // `limit` seconds: every change of the shown bits. `during` sees the
  // seconds since the start before each pass.
  std::vector<Change> Trace(Repository* repository, const std::function<bool()>& done,
                            const std::function<void(double)>& during = {}, double step = 0.25, double limit = 60) {
    std::vector<Change> changes;
    const double begin = Time_GetCurrent();
    std::string last;
    int errors = 0;
    for (;;) {
      const std::string word = Words(Repository_GetStateFlags(repository));
      const double at = Time_GetCurrent() - begin;
      if (word != last) changes.push_back({at, word});
      last = word;
      if (Repository_GetErrorCount(repository) != errors) {
        errors = Repository_GetErrorCount(repository);
        changes.push_back({at, "errors " + std::to_string(errors)});
      }
      if (done() || at >= limit) break;
      if (during) during(at);
      // The clock moves by `step` only while nothing is in flight: loads,
      // copies and cleanups take the real time they take.
      constexpr uint32_t kWorking = REPOSITORY_STATEFLAG_LOCALLOADING | REPOSITORY_STATEFLAG_REMOTELOADING |
                                    REPOSITORY_STATEFLAG_ALIASLOADING | REPOSITORY_STATEFLAG_CATALOGLOADING |
                                    REPOSITORY_STATEFLAG_COPY | REPOSITORY_STATEFLAG_APPLY |
                                    REPOSITORY_STATEFLAG_CLEANLOCAL | REPOSITORY_STATEFLAG_CLEANPENDING;
      if ((Repository_GetStateFlags(repository) & kWorking) == 0 && Repository_GetPendingRequests(repository) == 0) {
        time_.Advance(step);
      }
      Thread_Wait(1);
      Repository_Process(repository);
      main_.Pump();
    }
    return changes;
  }
  static bool Idle(Repository* repository, uint32_t machine) {
    return (Repository_GetStateFlags(repository) & machine) == 0 &&
           (Repository_GetActionFlags(repository) & ~REPOSITORY_ACTIONFLAG_ACTIVE) == 0;
  }

  static test::TempDir* logs_;
  static test::NginxPeer* nginx_;
  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::FakeTime time_;
  test::RepositoryDriver driver_{&main_};
  std::string& log_ = driver_.log;
  void* app_ = nullptr;
  std::string meta_;
};

test::TempDir* RepositoryStatesPeer::logs_ = nullptr;
test::NginxPeer* RepositoryStatesPeer::nginx_ = nullptr;

TEST_F(RepositoryStatesPeer, RefreshAndErasePassByPass) {
  test::UnitTest::FileErrors errors;
  const std::string catalog = R"(,"catalog":")" + nginx_->Url("/catalog") + "\"";
  const struct {
    const char* name;
    uint32_t machine;
    std::function<void()> before;
    std::string remote_id;
    std::string extra;
    std::function<void(double)> during;
    int errors_counted;
    std::vector<Change> changes;
  } cases[] = {
      {"nothing installed", REPOSITORY_STATEFLAG_REFRESH, [&] { fs::remove_all(dir_ / "state"); }, "v1", "", {}, 0,
       {{0, "-"},
        {0, "REFRESH"},
        {0, "REFRESH|LOCAL"},
        {0, "REFRESH|LOCAL|REMOTE|NOTINSTALLED"},
        {0, "REFRESH|LOCAL|CATALOG|REMOTE|NOTINSTALLED"},
        {0, "LOCAL|CATALOG|REMOTE|NOTINSTALLED"}}},
      // v2/v1 answers 404: the plain catalog next, no error counted.
      {"update path missing", REPOSITORY_STATEFLAG_REFRESH, [&] { Installed(); }, "v2", catalog, {}, 0,
       {{0, "-"},
        {0, "REFRESH"},
        {0, "REFRESH|LOCAL"},
        {0, "REFRESH|LOCAL|REMOTE|OUTOFDATE"},
        {0, "REFRESH|LOCAL|CATALOG|REMOTE|OUTOFDATE"},
        {0, "LOCAL|CATALOG|REMOTE|OUTOFDATE"}}},
      // A directory where the metafile belongs cannot be read; at 12 s the
      // metafile is back.
      {"unreadable local metafile", REPOSITORY_STATEFLAG_REFRESH,
       [&] {
         fs::remove_all(dir_ / "state");
         fs::create_directories(metafile());
         fs::create_directories(dir_ / "out");
       },
       "v1", "",
       [&](double at) {
         if (at >= 12 && fs::is_directory(metafile())) {
           fs::remove(metafile());
           fs::copy_file(meta_, metafile());
         }
       },
       3,
       {{0, "-"},
        {0, "REFRESH"},
        {0, "errors 1"},
        {5, "errors 2"},
        {10, "errors 3"},
        {15, "REFRESH|LOCAL"},
        {15, "REFRESH|LOCAL|REMOTE"},
        {15, "REFRESH|LOCAL|CATALOG|REMOTE"},
        {15, "LOCAL|CATALOG|REMOTE"}}},
      {"erase with a locked metafile", REPOSITORY_STATEFLAG_ERASE,
       [&] {
         Installed();
         errors.entries = {{metafile(), true, EDEADLK, 2}};
       },
       "v1", "", {}, 2,
       {{0, "-"}, {0, "ERASE"}, {0, "ERASE|LOCAL"}, {0, "errors 1"}, {5, "errors 2"}, {10, "LOCAL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    errors.entries.clear();
    c.before();
    test::UnitTest::file_errors_ = &errors;
    Repository* repository = driver_.Make(Config(c.remote_id, Local() + c.extra), app_);
    Repository_SetActive(repository, true);
    if (c.machine == REPOSITORY_STATEFLAG_ERASE) {
      Repository_SetErase(repository, true);
    } else {
      Repository_SetRefresh(repository, true);
    }
    const std::vector<Change> changes =
        Trace(repository, [&] { return Idle(repository, c.machine); }, c.during, 0.25, 60);
    test::UnitTest::file_errors_ = nullptr;
    EXPECT_EQ(changes, c.changes) << log_;
    EXPECT_EQ(Repository_GetErrorCount(repository), c.errors_counted) << log_;
    driver_.Close(&repository);
  }
  EXPECT_NE(test::ReadFile(*logs_ / "access.log").find("/catalog/v2/v1/catalog.json\n/catalog/v2/catalog.json\n"),
            std::string::npos)
      << "the update path first";
  EXPECT_FALSE(fs::exists(metafile())) << "erased on the third attempt";
}

// A configuration error stops every machine at once and is recorded as
// source 9, code 986; the repository reads as stalled once the stall time
// has passed since it was made Active.
TEST_F(RepositoryStatesPeer, ConfigurationErrorThenStalled) {
  Repository* repository = driver_.Make(Config("v1", ""), app_);
  Repository_SetStallTime(repository, 30);
  Repository_SetActive(repository, true);
  Repository_SetRefresh(repository, true);
  const std::vector<Change> changes = Trace(repository, [&] {
    if (Idle(repository, REPOSITORY_STATEFLAG_REFRESH) &&
        (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_CATALOG) != 0 &&
        (Repository_GetActionFlags(repository) & REPOSITORY_ACTIONFLAG_SYNC) == 0 &&
        Repository_GetErrorCount(repository) == 0) {
      Repository_SetSync(repository, true);
    }
    return (Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_STALLED) != 0;
  });
  const std::vector<Change> expected = {{0, "-"},
                                       {0, "REFRESH"},
                                       {0, "REFRESH|LOCAL"},
                                       {0, "REFRESH|LOCAL|REMOTE|NOTINSTALLED"},
                                       {0, "REFRESH|LOCAL|CATALOG|REMOTE|NOTINSTALLED"},
                                       {0, "LOCAL|CATALOG|REMOTE|NOTINSTALLED"},
                                       {0, "SYNC|LOCAL|CATALOG|REMOTE|NOTINSTALLED"},
                                       {0, "errors 1"},
                                       {0, "LOCAL|CATALOG|REMOTE|NOTINSTALLED"},
                                       {30, "LOCAL|CATALOG|REMOTE|NOTINSTALLED|STALLED"}};
  EXPECT_EQ(changes, expected) << log_;
  EXPECT_EQ(driver_.LastError(repository), std::make_pair(int(kRepositorySourceConfig), 986));
  EXPECT_NE(log_.find("Configuration dictionary missing local"), std::string::npos) << log_;
  driver_.Close(&repository);
}

}  // namespace
