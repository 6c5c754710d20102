// The first-instance block against another local user of the machine:
// nobody makes the block where the victim's would go before the victim
// starts, and the victim (root, or a second ordinary user) must neither
// adopt, read nor write it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/desktop/apptrack.h"
#include "tests/support/fake_time.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kBlockSize = 4116;
const char kInjected[] = R"({"args":["--open=\"https://attacker.invalid/x\""]})";

class Recorder : public core::AppTrack::Observer {
 public:
  void OnData(std::string_view data) override { messages.emplace_back(data); }
  std::vector<std::string> messages;
};

// The block as nobody writes it: `owner` as the owner text and a ready
// message waiting for the first instance.
std::string ForgedBlock(const char* owner) {
  std::string block(kBlockSize, '\0');
  std::memcpy(block.data(), owner, std::strlen(owner));
  const int32_t words[] = {2, static_cast<int32_t>(sizeof kInjected - 1)};
  std::memcpy(block.data() + 12, words, sizeof words);
  std::memcpy(block.data() + 20, kInjected, sizeof kInjected - 1);
  return block;
}

// What the victim does at start, as the skin guard and the Singleton task
// do; a mask of what went wrong (0: nothing).
int Victim(const std::string& name) {
  test::FakeTime time;
  Recorder recorder;
  auto track = core::AppTrack::Create(name);
  track->SetObserver(&recorder);
  int faults = 0;
  if (!track->AcquireWithTimeout(1000)) faults |= 1;  // stopped as if another instance ran
  if (!track->FoundForeignBlock()) faults |= 2;       // did not tell the block apart
  if (time.SleptMilliseconds() != 0) faults |= 4;     // probed the forged owner
  if (track->ReadData() || !recorder.messages.empty()) faults |= 8;  // took nobody's message
  if (track->WriteData("--mytoken=secret")) faults |= 16;           // handed its command line over
  return faults;
}

class AppTrackOtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::CanActAsOtherUsers()) GTEST_SKIP() << "acting as another user needs root";
  }
  void TearDown() override {
    for (const std::string& path : planted_) unlink(path.c_str());
  }

  // The victim's block path for user `uid` (without a runtime folder).
  std::string PathFor(uid_t uid) {
    const std::string own = core::impl::AppTrackBlockPath(name_);
    const std::string prefix = "/dev/shm/tarnex-instance-" + std::to_string(geteuid()) + "-";
    EXPECT_TRUE(own.starts_with(prefix)) << own;
    return "/dev/shm/tarnex-instance-" + std::to_string(uid) + "-" + own.substr(prefix.size());
  }
  // nobody makes `path`: a forged block of `mode`, or a link to `target`.
  void Plant(const std::string& path, mode_t mode, const char* owner, const std::string& target) {
    planted_.push_back(path);
    const std::string block = ForgedBlock(owner);
    if (!target.empty()) {
      ASSERT_EQ(test::RunAsUser(test::kNobodyId, [&] { return symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1; }), 0);
    } else {
      ASSERT_TRUE(test::MakeFileAsUser(test::kNobodyId, path, mode, block)) << path;
    }
  }

  test::ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", nullptr};
  std::string name_ = "tarnex-test-other-user-" + std::to_string(getpid());
  std::vector<std::string> planted_;
};

TEST_F(AppTrackOtherUserTest, ABlockNobodyMadeIsNeitherAdoptedReadNorWritten) {
  test::TempDir dir;
  const std::string secret = dir / "secret";
  ASSERT_TRUE(test::WriteFile(secret, "root only\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const uid_t second = test::UnusedUserId();
  const struct {
    const char* what;
    mode_t mode;
    const char* owner;
    bool link;
  } cases[] = {
      {"a free block open to all, a command line waiting in it", 0666, "", false},
      {"a block open to all naming a live process that never answers", 0666, "1", false},
      {"a private block of nobody's naming a live process", 0600, "1", false},
      {"a link to a file of the victim's", 0, "", true},
  };
  for (const auto& c : cases) {
    for (const uid_t victim : {uid_t{0}, second}) {
      SCOPED_TRACE(std::string(c.what) + (victim == 0 ? ", root" : ", a second user"));
      const std::string path = PathFor(victim);
      if (c.link) {
        ASSERT_EQ(chown(secret.c_str(), victim, victim), 0);
      }
      Plant(path, c.mode, c.owner, c.link ? secret : "");
      const int faults = victim == 0 ? Victim(name_) : test::RunAsUser(victim, [&] { return Victim(name_); });
      EXPECT_EQ(faults, 0);
      if (c.link) {
        EXPECT_EQ(test::ReadFile(secret), "root only\n");
      } else {
        EXPECT_EQ(test::ReadFile(path), ForgedBlock(c.owner));  // neither claimed nor written
      }
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
  }
}

// The runtime folder is used only when it is the user's own 0700
// directory; there another user's block at the /dev/shm name is no matter.
TEST_F(AppTrackOtherUserTest, APrivateRuntimeFolderKeepsTheBlockOutOfReach) {
  test::TempDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  const std::string shared = PathFor(geteuid());
  Plant(shared, 0666, "1", "");
  {
    test::ScopedEnv private_runtime("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string path = core::impl::AppTrackBlockPath(name_);
    EXPECT_EQ(path.rfind(runtime.path() + "tarnex-instance-", 0), 0u) << path;
    auto first = core::AppTrack::Create(name_);
    ASSERT_TRUE(first->AcquireWithTimeout(0));
    EXPECT_FALSE(first->FoundForeignBlock());
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    auto second = core::AppTrack::Create(name_);
    EXPECT_FALSE(second->AcquireWithTimeout(0));
    first.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0);  // the owner removes its block
  }

  // Folders that are not the user's own private ones give the /dev/shm name.
  test::TempDir other;
  const std::string linked = other / "linked";
  ASSERT_EQ(symlink(runtime.path().c_str(), linked.c_str()), 0);
  const struct {
    const char* what;
    std::string folder;
    mode_t mode;
    uid_t owner;
  } folders[] = {
      {"open to others", other.path(), 0755, 0},
      {"of another user", other.path(), 0700, test::kNobodyId},
      {"a link to a private folder", linked, 0700, 0},
      {"relative", "run", 0700, 0},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.what);
    ASSERT_EQ(chmod(other.path().c_str(), f.mode), 0);
    ASSERT_EQ(chown(other.path().c_str(), f.owner, f.owner), 0);
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", f.folder.c_str());
    EXPECT_EQ(core::impl::AppTrackBlockPath(name_), shared);
  }
  ASSERT_EQ(chown(other.path().c_str(), 0, 0), 0);
}

}  // namespace
