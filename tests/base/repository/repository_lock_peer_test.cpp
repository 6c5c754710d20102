// Two programs on one content folder: real processes (this program again,
// running the disabled driver below) install the same version from nginx
// into one tree, one pending store and one local metafile. The content
// lock beside the metafile lets one run at a time: two runs released at
// the same moment both end with the producer's tree byte for byte, one
// after the other; with "lockWait" false a run that finds the lock taken
// ends at once with a refusal and touches nothing; a holder killed with
// SIGKILL leaves no lock behind. The test takes the lock itself
// (Platform_TryLockFile) to hold a run at the door, and reads the runs'
// lines from their pipes to know where each is: no timing decides a case.
// In this process, with the tests' clock, a waiting run says so in its
// status and counts no stall.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <chrono>
#include <string>

#include "base/repository/repository.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/platform/platform-file-lock.h"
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

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool PrintLine(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
  return true;
}

// The driver: LOCK_DRIVER_CONFIG (the repository's JSON configuration);
// LOCK_DRIVER_ERASE erases instead. Prints every repository line as it
// comes, then "result <errors> <refused>".
TEST(RepositoryLockDriver, DISABLED_Run) {
  AsyncFile_Init();
  {
    test::MainThread main;
    test::WebClient web;
    void* app = Dictionary_Create();
    core::JSON(app).Load(test::copy::kStorageDefaults);
    test::RepositoryDriver driver(&main);
    Repository* repository = driver.Make(Env("LOCK_DRIVER_CONFIG"), app);
    Repository_SetLogCallback(repository, nullptr, PrintLine);
    const bool erase = Env("LOCK_DRIVER_ERASE")[0] != '\0';
    const uint32_t machine = erase ? REPOSITORY_STATEFLAG_ERASE : REPOSITORY_STATEFLAG_SYNC;
    Repository_SetActive(repository, true);
    if (!erase) {
      driver.Refresh(repository);
      Repository_SetSync(repository, true);
    } else {
      Repository_SetErase(repository, true);
    }
    EXPECT_TRUE(driver.Until(repository, machine, 60));
    std::printf("result %d %d\n", Repository_GetErrorCount(repository), Repository_IsLockRefused(repository) ? 1 : 0);
    std::fflush(stdout);
    driver.Close(&repository);
    Dictionary_Release(&app);
  }
  AsyncFile_Remove();
}

// One run of the driver, its lines read as they come.
class DriverRun {
 public:
  DriverRun(const std::string& config, bool erase) {
    const std::string command = "exec /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=RepositoryLockDriver.DISABLED_Run";
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], 1);
      close(ends[0]);
      close(ends[1]);
      setenv("LOCK_DRIVER_CONFIG", config.c_str(), 1);
      if (erase) setenv("LOCK_DRIVER_ERASE", "1", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    lines_ = fdopen(ends[0], "r");
  }
  ~DriverRun() {
    if (pid_ > 0) Kill();
    if (lines_ != nullptr) std::fclose(lines_);
  }
  // Reads until a line holds `text`; false at the end of the output.
  bool ReadUntil(const std::string& text) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, lines_) != nullptr) {
      output_ += buffer;
      if (std::string(buffer).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Reads to the end and waits for the exit; true when it ended by itself
  // with 0 and printed its result.
  bool Finish() {
    ReadUntil("\x01never");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output_.find("\nresult ") != std::string::npos;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Succeeded() const { return output_.find("\nresult 0 0") != std::string::npos; }
  bool Refused() const { return output_.find(" 1\n", output_.find("\nresult ")) != std::string::npos; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  std::string output_;
};

class RepositoryLockPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new Served();
    test::NginxPeer::Options options;
    // About a second for the tree: the runs overlap.
    options.server = "sendfile off;\noutput_buffers 1 4k;\nlimit_rate 24k;\n";
    served_->nginx = std::make_unique<test::NginxPeer>(options);
    if (!served_->nginx->ok()) return;
    AsyncFile_Init();
    {
      test::ScopedMetaFile v1;
      const std::string root = served_->nginx->root();
      test::producer::MakeTree(served_->tree, 1);
      const test::producer::Bundle bundle(served_->tree, served_->dir / "v1-bundle/",
                                          "--piece-size 4096 --padding file --align 512 --id v1");
      EXPECT_EQ(v1.LoadPath(bundle.meta()), 0);
      test::pieces::ServePieces(bundle, v1.get(), root);
      fs::create_directories(root + "meta");
      fs::copy_file(bundle.meta(), root + "meta/v1.json");
      served_->meta = bundle.meta();
    }
    AsyncFile_Remove();
  }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(served_->nginx->ok()) << served_->nginx->failure(); }

  std::string Config(bool wait) {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","lockWait":)" + (wait ? "true" : "false") +
           R"(,"remote":{"id":"v1","metafile":")" + served_->nginx->Url("/meta/v1.json") +
           R"(","type":"httpPiece","flags":"pad","url":")" + served_->nginx->Url("/") +
           R"("},"local":{"type":"file","path":")" + out() +
           R"("},"pending":{"type":"filePiece","flags":"pad","path":")" + (dir_ / "pending/") +
           R"("},"requests":4,"fileCompletes":4})";
  }
  std::string out() { return dir_ / "out/"; }
  std::string metafile() { return dir_ / "state/meta.json"; }
  std::string LockPath() { return metafile() + ".lock"; }

  // The tree is v1 and recorded as v1, nothing of a run left beside it.
  void ExpectInstalled() {
    test::tree::ExpectEqualTrees(served_->tree, out());
    EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(served_->meta));
    EXPECT_FALSE(fs::exists(metafile() + ".transition"));
  }

  // The test's own hold on the content lock.
  struct Hold {
    explicit Hold(const std::string& path) {
      fs::create_directories(fs::path(path).parent_path());
      int error = 0;
      EXPECT_EQ(Platform_TryLockFile(path.c_str(), &descriptor, &error), kPlatformLockTaken) << error;
    }
    ~Hold() { Platform_UnlockFile(&descriptor); }
    int descriptor = -1;
  };

  struct Served {
    test::TempDir dir;
    std::unique_ptr<test::NginxPeer> nginx;
    std::string tree = dir / "v1/";
    std::string meta;
  };
  static Served* served_;
  test::TempDir dir_;
};

RepositoryLockPeer::Served* RepositoryLockPeer::served_ = nullptr;

// Both runs wait at the lock the test holds, then start at the same moment
// when it lets go: one installs, the other waits for it and then finds
// every piece in place.
TEST_F(RepositoryLockPeer, TwoRunsReleasedTogetherEndWithOneCorrectTree) {
  auto hold = std::make_unique<Hold>(LockPath());
  DriverRun first(Config(true), false);
  DriverRun second(Config(true), false);
  ASSERT_TRUE(first.ReadUntil("Waiting for another program's run on this content")) << first.output();
  ASSERT_TRUE(second.ReadUntil("Waiting for another program's run on this content")) << second.output();
  hold.reset();
  ASSERT_TRUE(first.Finish()) << first.output();
  ASSERT_TRUE(second.Finish()) << second.output();
  EXPECT_TRUE(first.Succeeded()) << first.output();
  EXPECT_TRUE(second.Succeeded()) << second.output();
  // The one that went second read the record again: the other had
  // installed since its refresh.
  const std::string reread = "The local record changed since it was read";
  EXPECT_NE(first.output().find(reread) == std::string::npos, second.output().find(reread) == std::string::npos)
      << first.output() << second.output();
  ExpectInstalled();
}

// In this process, with the test's clock: a run held at the lock says so in
// its status, counts no stall however long it waits, and goes on when the
// lock is given back.
TEST_F(RepositoryLockPeer, AWaitingRunSaysSoAndDoesNotStall) {
  AsyncFile_Init();
  {
    test::MainThread main;
    test::WebClient web;
    test::FakeTime time;
    void* app = Dictionary_Create();
    core::JSON(app).Load(test::copy::kStorageDefaults);
    test::RepositoryDriver driver(&main);
    Repository* repository = driver.Make(Config(true), app);
    auto hold = std::make_unique<Hold>(LockPath());
    driver.Refresh(repository);
    Repository_SetSync(repository, true);
    const auto waiting = [&] { return driver.log.find("Waiting for another program") != std::string::npos; };
    ASSERT_TRUE(driver.Run(repository, waiting)) << driver.log;
    for (int i = 0; i < 10; ++i) {
      time.Advance(10);
      driver.RunFor(repository, [] { return false; }, std::chrono::milliseconds(5));
    }
    void* status = Dictionary_Create();
    Repository_Dump(repository, status);
    EXPECT_TRUE(Dictionary_GetBooleanByKey(status, "lockWaiting").value_or(false));
    double waited = 0;
    EXPECT_TRUE(Dictionary_GetFloatByKey(status, "lockWaitTime", &waited));
    EXPECT_GE(waited, 90);
    Dictionary_Release(&status);
    EXPECT_EQ(Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_STALLED, 0u) << driver.log;
    EXPECT_FALSE(fs::exists(metafile() + ".transition")) << "nothing written while it waits";
    hold.reset();
    time.Advance(1);
    driver.RunMachine(repository, REPOSITORY_STATEFLAG_SYNC);
    EXPECT_EQ(Repository_GetErrorCount(repository), 0) << driver.log;
    EXPECT_NE(driver.log.find("Content lock taken after"), std::string::npos) << driver.log;
    driver.Close(&repository);
    Dictionary_Release(&app);
  }
  AsyncFile_Remove();
  ExpectInstalled();
}

// "lockWait" false: a run that finds the lock taken ends at once with the
// refusal and writes nothing; two such runs started together end with one
// install and at most one refusal, never a mixed tree.
TEST_F(RepositoryLockPeer, WithoutWaitingABusyContentIsRefusedAtOnce) {
  {
    Hold hold(LockPath());
    DriverRun refused(Config(false), false);
    ASSERT_TRUE(refused.Finish()) << refused.output();
    EXPECT_TRUE(refused.Refused()) << refused.output();
    EXPECT_NE(refused.output().find("Another program is synchronising or erasing this content"), std::string::npos)
        << refused.output();
    EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out())) << test::tree::Listing(out()).entries;
    EXPECT_FALSE(fs::exists(metafile()));
  }
  DriverRun first(Config(false), false);
  DriverRun second(Config(false), false);
  ASSERT_TRUE(first.Finish()) << first.output();
  ASSERT_TRUE(second.Finish()) << second.output();
  EXPECT_TRUE(first.Succeeded() || second.Succeeded()) << first.output() << second.output();
  EXPECT_TRUE(first.Succeeded() || first.Refused()) << first.output();
  EXPECT_TRUE(second.Succeeded() || second.Refused()) << second.output();
  ExpectInstalled();
}

// A holder killed while it writes the tree leaves no lock: the next run,
// which would be refused by a held lock, goes at once, finds the transition
// record the killed run wrote and repairs the tree. An erase then removes
// the lock file with the rest of the state.
TEST_F(RepositoryLockPeer, AKilledHolderLeavesNoLock) {
  {
    DriverRun killed(Config(true), false);
    ASSERT_TRUE(killed.ReadUntil("Transition record saved")) << killed.output();
    killed.Kill();
  }
  int descriptor = -1;
  int error = 0;
  EXPECT_EQ(Platform_TryLockFile(LockPath().c_str(), &descriptor, &error), kPlatformLockTaken);
  Platform_UnlockFile(&descriptor);
  DriverRun next(Config(false), false);
  ASSERT_TRUE(next.Finish()) << next.output();
  EXPECT_TRUE(next.Succeeded()) << next.output();
  EXPECT_NE(next.output().find("between two versions"), std::string::npos) << next.output();
  ExpectInstalled();

  DriverRun erase(Config(false), true);
  ASSERT_TRUE(erase.Finish()) << erase.output();
  EXPECT_TRUE(erase.Succeeded()) << erase.output();
  EXPECT_FALSE(fs::exists(dir_ / "state")) << "the state folder goes with its lock file";
}

// A link planted at the lock file's name is not followed: the run ends with
// the platform's error, and the link's target is left as it was.
TEST_F(RepositoryLockPeer, ALinkAtTheLockNameIsRefused) {
  fs::create_directories(dir_ / "state");
  test::WriteFile(dir_ / "target", "keep");
  fs::create_symlink(dir_ / "target", LockPath());
  DriverRun run(Config(true), false);
  ASSERT_TRUE(run.Finish()) << run.output();
  EXPECT_FALSE(run.Succeeded()) << run.output();
  EXPECT_NE(run.output().find("Cannot lock the content"), std::string::npos) << run.output();
  EXPECT_EQ(test::ReadFile(dir_ / "target"), "keep");
  EXPECT_FALSE(fs::exists(metafile()));
}

}  // namespace
