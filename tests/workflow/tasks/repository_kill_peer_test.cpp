// A synchronisation killed anywhere: the real tarnex runs the self-update
// workflow with one RepositorySync (an 8 MiB tree in 256 KiB pieces from
// nginx, slowed by limit_rate; the update by delta pieces through a pending
// store, then applied) and is SIGKILLed at random moments and just after
// "Saving metafile", "Cleaning local" and "Erasing metafile", then started
// again until a run ends by itself. Every install and update ends
// in the producer's tree with the remote metafile's bytes, no partial file
// and an empty pending store, and nothing appears beside the content root;
// a check then says "upToDate" and the file check "valid". The erase ends
// with nothing left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/child_home.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPieceSize = 256 * 1024;


void WriteRandom(const std::string& path, size_t size, uint32_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  const std::vector<uint8_t> bytes = test::RandomBytes(size, seed);
  ASSERT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
}

// How a run ends: killed when `kill_after` shows in its output (at once),
// or at the `lines`-th repository line after "Synchronize started" or
// "Erase started"; else it runs on. A run may end before its point when
// `may_pass`: a random point past the run's last line, or a point that lasts
// a moment only ("Erasing metafile" is followed by the deletion in the next
// pass).
struct KillPoint {
  std::string kill_after;
  int lines = -1;
  bool may_pass = false;
};

class RepositoryKillPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new test::TempDir();
    test::NginxPeer::Options options;
    // About 3 s for the whole tree over four requests.
    // Small writes: limit_rate then holds even for pieces that fit in the
    // socket buffers.
    options.server = "sendfile off;\noutput_buffers 1 16k;\nlimit_rate 384k;\n";
    nginx_ = new test::NginxPeer(options);
    if (!nginx_->ok()) return;
    // v1: files across piece borders, a nested folder, an empty file and a
    // link. v2 changes a.bin in places, drops b.bin and adds n.bin.
    const std::string v1 = *work_ / "v1/";
    const std::string v2 = *work_ / "v2/";
    WriteRandom(v1 + "a.bin", 3 * 1024 * 1024 + 1000, 1);
    WriteRandom(v1 + "big/b.bin", 2 * 1024 * 1024 + 333, 2);
    WriteRandom(v1 + "big/deep/c.bin", 3 * 1024 * 1024 - 5000, 3);
    WriteRandom(v1 + "small.txt", 700, 4);
    test::WriteFile(v1 + "big/empty", "");
    fs::create_symlink("small.txt", v1 + "link");
    test::RunCommand("cp -a '" + v1 + "' '" + v2 + "'");
    fs::remove(v2 + "big/b.bin");
    WriteRandom(v2 + "n.bin", 512 * 1024 + 7, 5);
    {
      std::string a = test::ReadFile(v2 + "a.bin");
      for (size_t at = 1000; at < a.size(); at += 3 * kPieceSize) a[at] ^= 0x5a;
      test::WriteFile(v2 + "a.bin", a);
    }
    const std::string www = nginx_->root();
    for (const std::string id : {"v1", "v2"}) {
      const std::string meta = *work_ / (id + ".json");
      ok_ = ok_ &&
            test::producer::Run("metafile " + *work_ / (id + "/") + " " + meta + " --piece-size " +
                                std::to_string(kPieceSize) + " --id " + id) &&
            test::producer::Run("pieces " + meta + " " + *work_ / (id + "/") + " " + *work_ / (id + "-pieces") +
                                " --form gzip") &&
            test::producer::Run("serve " + meta + " " + *work_ / (id + "-pieces") + " " + www) &&
            test::RunCommand("cp '" + meta + "' '" + www + id + ".json'");
    }
    ok_ = ok_ && test::producer::Run("deltas " + *work_ / "v2.json " + v2 + " " + *work_ / "v1.json " + v1 + " " + www);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete work_;
    nginx_ = nullptr;
    work_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    ASSERT_TRUE(ok_) << "the producer failed";
    skin_ = home_ / "skin/";
    test::RunCommand("cp -r '" TARNEX_EXAMPLE "' '" + skin_ + "'");
    fs::create_directories(home_ / "content");
  }
  std::string content() { return home_ / "content/"; }

  // The skin runs `workflow` (YAML text) as its self-update workflow.
  void UseWorkflow(const std::string& workflow) {
    const std::string name = "Kill-" + home_.path().substr(home_.path().size() - 7, 6);
    test::WriteFile(skin_ + "app.json", "{\"name\": \"" + name +
                                            "\", \"startupWindowConfig\": \"main.json\", "
                                            "\"selfUpdateWorkflow\": \"run.yaml\", \"macros\": {\"server\": \"" +
                                            nginx_->Url("") + "\", \"content\": \"" + content() + "\"}}\n");
    test::WriteFile(skin_ + "run.yaml", workflow);
  }
  // The repository arguments every task of the workflows shares.
  static std::string Repository(const std::string& id) {
    return "  repository: kill\n"
           "  authenticate: false\n"
           "  metafile: \"{content}state/meta.json\"\n"
           "  remote:\n"
           "    id: " + id + "\n"
           "    metafile: \"{server}/" + id + ".json\"\n"
           "    type: httpPiece\n"
           "    flags: pad,vcdiff\n"
           "    url: \"{server}/\"\n"
           "  local:\n"
           "    type: file\n"
           "    path: \"{content}tree/\"\n"
           "  pending:\n"
           "    type: filePiece\n"
           "    flags: pad\n"
           "    path: \"{content}pending/\"\n"
           "  requests: 4\n"
           "  fileCompletes: 4\n";
  }

  // One run of tarnex --wfselfupdate; its exit code (-1 when killed) and
  // its output.
  std::pair<int, std::string> RunOnce(const KillPoint& point) {
    const std::string output = home_ / ("output" + std::to_string(++runs_) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, 1);
      dup2(out, 2);
      test::UseHomeFolders(home_.path());
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      const std::string skin = "--skin=" + skin_;
      execl(TARNEX_EXECUTABLE, TARNEX_EXECUTABLE, "--debug", "--window", "--wfselfupdate", skin.c_str(), nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool killed = false;
    // The output so far, read on from where the last look ended.
    std::ifstream in;
    std::string text;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (!in.is_open()) in.open(output, std::ios::binary);
      if (in.is_open()) {
        in.clear();
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      bool kill_now = now > deadline;
      if (!point.kill_after.empty()) kill_now |= text.find(point.kill_after) != std::string::npos;
      if (point.lines >= 0) {
        size_t start = text.find("Synchronize started");
        if (start == std::string::npos) start = text.find("Erase started");
        int lines = 0;
        for (size_t at = start; at != std::string::npos && lines < point.lines; ++lines) {
          at = text.find("Repository: ", at + 1);
          if (at == std::string::npos) break;
        }
        kill_now |= start != std::string::npos && lines >= point.lines;
      }
      if (kill_now) {
        EXPECT_LT(now, deadline) << "tarnex did not end: " << text;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int code = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, test::ReadFile(output)};
  }

  // Runs killed at each of `points` in turn, then runs until one ends by
  // itself (at most three); that last run's output.
  std::string KilledThenDone(const std::vector<KillPoint>& points) {
    for (const KillPoint& point : points) {
      const auto [code, output] = RunOnce(point);
      if (code != -1 && !point.may_pass) {
        ADD_FAILURE() << "ended before its kill point (" << point.kill_after << point.lines << "): " << output;
      }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto [code, output] = RunOnce({});
      if (code == 0) return output;
      ADD_FAILURE() << "exit code " << code << ": " << output;
    }
    return "";
  }

  // The content root holds the tree of `id` and its metafile, nothing else.
  void ExpectInstalled(const std::string& id) {
    test::tree::ExpectEqualTrees(*work_ / (id + "/"), content() + "tree/");
    EXPECT_EQ(test::ReadFile(content() + "state/meta.json"), test::ReadFile(*work_ / (id + ".json")));
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(content())) top.insert(entry.path().filename());
    top.erase("pending");
    EXPECT_EQ(top, (std::set<std::string>{"state", "tree"}));
    const std::string pending = test::RunCommand("find '" + content() + "' -path '*/pending/*'").value_or("?");
    EXPECT_EQ(pending, "") << "no piece nor folder left pending";
    const std::string partial = test::RunCommand("find '" + home_.path() + "' -name '*partial*'").value_or("?");
    EXPECT_EQ(partial, "") << "no partial file";
  }

  // A random point in the copy.
  KillPoint Random() { return {"", std::uniform_int_distribution<int>(2, 16)(random_), true}; }

  static test::TempDir* work_;
  static test::NginxPeer* nginx_;
  static bool ok_;
  test::TempDir home_;
  std::string skin_;
  int runs_ = 0;
  std::mt19937 random_{std::random_device{}()};
};

test::TempDir* RepositoryKillPeer::work_ = nullptr;
test::NginxPeer* RepositoryKillPeer::nginx_ = nullptr;
bool RepositoryKillPeer::ok_ = true;

TEST_F(RepositoryKillPeer, InstallUpdateEraseKilledAnywhere) {
  const std::string seed = std::to_string(random_());
  SCOPED_TRACE("random kills: " + seed);
  random_.seed(std::stoul(seed));

  UseWorkflow("load:\n  type: RepositorySync\n" + Repository("v1"));
  KilledThenDone({Random(), {"Repository: Saving metafile", -1}});
  ExpectInstalled("v1");

  UseWorkflow("load:\n  type: RepositorySync\n" + Repository("v2"));
  KilledThenDone({Random(), {"Repository: Cleaning local", -1}});
  ExpectInstalled("v2");

  UseWorkflow("load:\n  type: RepositoryCheck\n" + Repository("v2") +
              "  install: stale\n  update: stale\n  upToDate: confirmed\n"
              "confirmed:\n  type: Log\n  message: Repository upToDate\n"
              "stale:\n  type: Error\n  message: The repository is not up to date\n"
              "apply:\n  type: RepositoryFileCheck\n  authenticate: false\n  metafile: \"{content}state/meta.json\"\n"
              "  path: \"{content}tree/\"\n  valid: valid\n  notValid: invalid\n"
              "valid:\n  type: Log\n  message: Repository files valid\n"
              "invalid:\n  type: Error\n  message: The repository files are not valid\n");
  const std::string checked = KilledThenDone({});
  EXPECT_NE(checked.find("Repository upToDate"), std::string::npos) << checked;
  EXPECT_NE(checked.find("Repository files valid"), std::string::npos) << checked;

  UseWorkflow("load:\n  type: RepositoryErase\n" + Repository("v2"));
  KilledThenDone({{"Repository: Cleaning local", -1}, {"Repository: Erasing metafile", -1, true}});
  EXPECT_FALSE(fs::exists(content() + "state/meta.json"));
  const std::string left = test::RunCommand("find '" + content() + "' -type f -o -type l").value_or("?");
  EXPECT_EQ(left, "") << "nothing left";
}

}  // namespace
