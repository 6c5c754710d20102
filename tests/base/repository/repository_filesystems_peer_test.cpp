// The repository on the trees and file systems users install onto, each
// through a real sync from a piece server (nginx serving the producer's
// gzip pieces) with the tree compared byte for byte afterwards: a file
// system that refuses chmod, a folder shared by a group and updated by a
// member who owns none of its files, exFAT (names folded to one letter
// case, ':' and symbolic links refused), FAT (two-second times) and names
// of 243 to 255 bytes.
//
// A time or mode the file system cannot hold leaves the verified bytes
// installed with a WARNING naming the file; never a file of zeros. What it
// cannot hold at all (two names of one file, a refused name, a link) ends
// the sync at once with the unfit cause and a line naming the file, the
// version not recorded. The file-system cases mount (root) and skip where
// they cannot; the test's clock never moves, so no retry is what ends them.
#include "base/repository/repository.h"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/storage/storage.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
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
#include "tests/support/mounted_file_system.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One file of a tree: its bytes (from a seed) and, where not 0, its mode;
// a symbolic link to `link` where that is not empty.
struct TreeFile {
  std::string name;
  size_t size = 0;
  int mode = 0;
  std::string link;
};

class RepositoryFileSystemsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    app_ = Dictionary_Create();
    core::JSON(app_).Load(test::copy::kStorageDefaults);
  }
  void TearDown() override {
    Dictionary_Release(&app_);
    AsyncFile_Remove();
  }

  // The producer's version `id` of `files` (the producer's sample tree when
  // empty) below dir_/id/, its pieces served by a new nginx.
  struct Version {
    std::string tree;
    std::string meta;
    std::unique_ptr<test::NginxPeer> nginx;
  };
  Version Produce(const std::string& id, const std::vector<TreeFile>& files, uint32_t seed = 1,
                  const std::string& server = "") {
    Version version;
    version.tree = dir_ / (id + "/");
    if (files.empty()) test::producer::MakeTree(version.tree, seed);
    uint32_t n = seed * 100;
    for (const TreeFile& file : files) {
      const std::vector<uint8_t> bytes = test::RandomBytes(file.size, n++);
      const fs::path path = version.tree + file.name;
      fs::create_directories(path.parent_path());
      if (!file.link.empty()) {
        fs::create_symlink(file.link, path);
        continue;
      }
      EXPECT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
      if (file.mode != 0) fs::permissions(path, fs::perms(file.mode));
      // An odd second, which FAT cannot keep.
      test::RunShell("touch -d '2021-03-04 05:06:07.5' '" + path.string() + "'");
    }
    const test::producer::Bundle bundle(version.tree, dir_ / (id + "-bundle/"), "--piece-size 4096 --id " + id);
    EXPECT_TRUE(bundle.ok());
    version.meta = bundle.meta();
    test::NginxPeer::Options options;
    options.http = "log_format uris '$request_uri';\n";
    options.server = server;
    version.nginx = std::make_unique<test::NginxPeer>(options);
    if (!version.nginx->ok()) return version;
    fs::copy(version.meta, version.nginx->root() + "meta.json");
    test::ScopedMetaFile meta(&main_);
    EXPECT_EQ(meta.LoadPath(version.meta), 0);
    test::pieces::ServePieces(bundle, meta.get(), version.nginx->root());
    return version;
  }
  // The version's pieces streamed into the local tree at `local`.
  std::string Config(const Version& version, const std::string& local) {
    return R"({"repository":"demo","metafile":")" + metafile() + R"(","remote":{"id":")" +
           fs::path(version.tree).parent_path().filename().string() + R"(","metafile":")" +
           version.nginx->Url("/meta.json") + R"(","type":"httpPiece","flags":"pad","url":")" +
           version.nginx->Url("/") + R"("},"local":{"type":"file","path":")" + local +
           R"("},"requests":4,"fileCompletes":4})";
  }
  // A sync that must end by itself (the clock does not move: no retry).
  void Sync(Repository* repository) { driver_.Sync(repository); }
  // A whole run of `config` (refresh, sync, shutdown) that must end
  // without an error.
  void SyncWithoutErrors(const std::string& config) {
    Repository* repository = Make(config);
    driver_.Refresh(repository);
    Sync(repository);
    EXPECT_EQ(Repository_GetErrorCount(repository), 0) << log_;
    driver_.Close(&repository);
  }
  // The bytes of every file and the target of every link are the source's,
  // and the tree has the same names (no partial file left).
  static void ExpectSameBytes(const std::string& expected, const std::string& actual) {
    EXPECT_TRUE(test::RunShell("diff -r --no-dereference '" + expected + "' '" + actual + "'").has_value())
        << test::RunShell("diff -r --no-dereference '" + expected + "' '" + actual + "' 2>&1; true").value_or("");
  }
  // The piece requests a server given an access log answered so far.
  int PieceRequests() {
    std::istringstream in(test::ReadFile(dir_ / "access.log"));
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("/pieces/", 0) == 0;
    return count;
  }
  // A sync that the file system's refusal ended: the unfit cause recorded,
  // a line naming `file` (and `other`), no version recorded.
  void ExpectUnfit(Repository* repository, int unfit, const std::string& file, const std::string& other = "") {
    int source = 0, code = 0, code_ex = 0;
    Repository_GetLastError(repository, &source, nullptr, nullptr, &code, &code_ex);
    EXPECT_EQ(source, kRepositorySourceStorageLocal) << log_;
    EXPECT_EQ(code, kWebGetErrorStorage) << log_;
    EXPECT_EQ(code_ex, unfit) << log_;
    EXPECT_NE(log_.find("cannot hold the file"), std::string::npos) << log_;
    EXPECT_NE(log_.find(file), std::string::npos) << log_;
    if (!other.empty()) {
      EXPECT_NE(log_.find(other), std::string::npos) << log_;
    }
    EXPECT_FALSE(fs::exists(metafile())) << "a version recorded over a tree the disk cannot hold";
  }

  std::string metafile() { return dir_ / "state/meta.json"; }
  Repository* Make(const std::string& config) { return driver_.Make(config, app_); }

  test::FakeTime time_;
  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::RepositoryDriver driver_{&main_};
  std::string& log_ = driver_.log;
  void* app_ = nullptr;
};

// A file system that refuses every chmod (bindfs --chmod-deny; FUSE FAT
// answers ENOSYS): the install completes with the bytes of every file, one
// WARNING per file whose mode could not be set, and a second sync finds
// the tree up to date. Before, each completion was retried every 5 s for
// ever over files written anew as zeros.
TEST_F(RepositoryFileSystemsPeer, AFileSystemThatRefusesModesKeepsTheBytes) {
  const std::string mount = dir_ / "chmod-80a";
  test::MountedFileSystem denied(test::MountedFileSystem::kChmodDenied, mount, dir_ / "scratch");
  if (!denied.ok()) GTEST_SKIP() << "no bindfs mount here: " << denied.failure();
  const Version v1 = Produce("v1", {});
  ASSERT_TRUE(v1.nginx->ok()) << v1.nginx->failure();
  const std::string local = mount + "/out/";
  SyncWithoutErrors(Config(v1, local));
  EXPECT_NE(log_.find("WARNING: the file system cannot hold the time or attributes of (run.sh)"), std::string::npos)
      << log_;
  ExpectSameBytes(v1.tree, local);
  EXPECT_TRUE(fs::exists(metafile()));

  Repository* repository = Make(Config(v1, local));
  driver_.Refresh(repository);
  EXPECT_EQ(Repository_GetStateFlags(repository) & (REPOSITORY_STATEFLAG_OUTOFDATE | REPOSITORY_STATEFLAG_NOTINSTALLED),
            0u)
      << log_;
  driver_.Close(&repository);
}

// A user and a group of this test, removed at the end (also on failure).
class SharingUser {
 public:
  SharingUser() {
    Remove();
    ok_ = test::RunShell("groupadd " + group_ + " && useradd -M -N -g " + group_ + " -s /usr/sbin/nologin " + user_ +
                         " 2>&1")
              .has_value();
    const struct passwd* entry = ok_ ? ::getpwnam(user_.c_str()) : nullptr;
    ok_ = entry != nullptr;
    if (ok_) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ~SharingUser() { Remove(); }
  bool ok() const { return ok_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string& group() const { return group_; }

 private:
  void Remove() {
    test::RunShell("userdel " + user_ + " 2>/dev/null; groupdel " + group_ + " 2>/dev/null");
  }
  std::string user_ = "tarnex-share-80a";
  std::string group_ = "tarnex-share-80a-g";
  bool ok_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The process acts as another user for one scope (effective ids; glibc
// changes them for every thread of the process).
class ActingAs {
 public:
  ActingAs(uid_t uid, gid_t gid) {
    ok_ = ::setresgid(-1, gid, -1) == 0 && ::setresuid(-1, uid, -1) == 0;
  }
  ~ActingAs() {
    EXPECT_EQ(::setresuid(-1, 0, -1), 0);
    EXPECT_EQ(::setresgid(-1, 0, -1), 0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A content folder shared by a group (files root-owned 664, folders 2775)
// updated by a member who owns none of the files: the member may write
// them but not date them. The update installs every changed file's new
// bytes, each with a WARNING that its time could not be set, and reports
// success; before, every updated file ended as zeros of the right size.
TEST_F(RepositoryFileSystemsPeer, AGroupMemberUpdatesFilesItDoesNotOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  SharingUser member;
  if (!member.ok()) GTEST_SKIP() << "no useradd here";
  const std::vector<TreeFile> files = {{"a.bin", 100000}, {"d/b.bin", 9000}, {"d/e/c.txt", 280000},
                                       {"small", 700},    {"run.sh", 5000, 0755}};
  const Version v1 = Produce("v1", files, 1);
  const Version v2 = Produce("v2", files, 2);
  ASSERT_TRUE(v1.nginx->ok() && v2.nginx->ok()) << v1.nginx->failure() << v2.nginx->failure();
  const std::string shared = dir_ / "shared";
  const std::string local = shared + "/out/";
  SyncWithoutErrors(Config(v1, local));
  ExpectSameBytes(v1.tree, local);

  // Shared: the member reaches the tree through the group and owns only
  // the state folder (its own place), none of the files.
  ASSERT_TRUE(test::RunShell("chmod 755 '" + dir_.path() + "' && chown -R root:" + member.group() + " '" + shared +
                             "' && find '" + shared + "' -type d -exec chmod 2775 {} + && find '" + shared +
                             "' -type f -exec chmod 664 {} + && chown -R " + std::to_string(member.uid()) + " '" +
                             (dir_ / "state") + "'")
                  .has_value());
  log_.clear();
  {
    ActingAs acting(member.uid(), member.gid());
    ASSERT_TRUE(acting.ok());
    SyncWithoutErrors(Config(v2, local));
  }
  for (const TreeFile& file : files)
    EXPECT_NE(log_.find("WARNING: the file system cannot hold the time or attributes of (" + file.name + ")"),
              std::string::npos)
        << file.name << "\n" << log_;
  ExpectSameBytes(v2.tree, local);
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(v2.meta));
}

// exFAT folds names to one letter case: Twin.txt and twin.txt are one
// file there. The second name opens the first's file, which ends the sync
// at once with a line naming both; before, both wrote into one file and
// the install, later syncs and repairs reported success over 20 zero bytes.
// Names and links that exFAT refuses (':' in a name, a symbolic link) end
// the sync at once too, rather than being retried every 5 s for ever. An
// update that would add a twin to an installed file ends before it writes.
TEST_F(RepositoryFileSystemsPeer, WhatExFatCannotHoldEndsTheSyncNamingTheFile) {
  const std::string mount = dir_ / "exfat-80a";
  test::MountedFileSystem exfat(test::MountedFileSystem::kExFat, mount, dir_ / "scratch");
  if (!exfat.ok()) GTEST_SKIP() << "no exFAT mount here: " << exfat.failure();
  const struct {
    const char* name;
    std::vector<TreeFile> files;
    int unfit;
    const char* file;
    const char* other;
  } cases[] = {
      {"names that differ only in case", {{"a.bin", 5000}, {"Twin.txt", 20}, {"twin.txt", 27}},
       kStorageSubNameCollision, "Twin.txt", "twin.txt"},
      {"a name with a colon", {{"a.bin", 5000}, {"d/at 10:30.txt", 300}}, kStorageSubNameRefused, "d/at 10:30.txt",
       ""},
      {"a symbolic link", {{"a.bin", 5000}, {"link", 0, 0, "a.bin"}}, kStorageSubLinkRefused, "link", ""},
  };
  int round = 0;
  for (const auto& tree : cases) {
    SCOPED_TRACE(tree.name);
    const std::string id = "v" + std::to_string(++round);
    const Version version = Produce(id, tree.files);
    ASSERT_TRUE(version.nginx->ok()) << version.nginx->failure();
    log_.clear();
    const std::string local = mount + "/" + id + "/";
    Repository* repository = Make(Config(version, local));
    driver_.Refresh(repository);
    Sync(repository);
    ExpectUnfit(repository, tree.unfit, tree.file, tree.other);
    driver_.Close(&repository);
  }

  // An update that adds twin.txt beside an installed Twin.txt it leaves as
  // it was: refused before anything is written, the installed file intact.
  const Version v1 = Produce("twins-v1", {{"a.bin", 5000}, {"Twin.txt", 20}});
  const Version v2 = Produce("twins-v2", {{"a.bin", 5000}, {"Twin.txt", 20}, {"twin.txt", 27}});
  ASSERT_TRUE(v1.nginx->ok() && v2.nginx->ok());
  const std::string local = mount + "/twins/";
  SyncWithoutErrors(Config(v1, local));
  ASSERT_TRUE(fs::exists(metafile())) << log_;
  log_.clear();
  Repository* repository = Make(Config(v2, local));
  driver_.Refresh(repository);
  Sync(repository);
  int code = 0, code_ex = 0;
  Repository_GetLastError(repository, nullptr, nullptr, nullptr, &code, &code_ex);
  EXPECT_EQ(code, kWebGetErrorStorage) << log_;
  EXPECT_EQ(code_ex, kStorageSubNameCollision) << log_;
  EXPECT_NE(log_.find("cannot hold the files Twin.txt and twin.txt"), std::string::npos) << log_;
  driver_.Close(&repository);
  EXPECT_EQ(test::ReadFile(local + "Twin.txt"), test::ReadFile(v1.tree + "Twin.txt"));
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(v1.meta)) << "the update is not recorded";
}

// Names of 243 to 255 bytes (the longest a file system takes; UTF-8 ones
// too) install: their partial files take a shorter name derived from
// theirs. A sync stopped half-way leaves such partial files, and the next
// run takes them up and ends in the identical tree with none left. Before,
// the partial name passed 255 bytes and the write was retried for ever.
TEST_F(RepositoryFileSystemsPeer, NamesOfUpTo255BytesInstallAndResume) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";  // 254 bytes
  const std::vector<TreeFile> files = {
      {std::string(243, 'a'), 20000}, {"d/" + std::string(255, 'b'), 20000}, {"d/" + accented, 20000},
      {std::string(250, 'c') + ".txt", 700}, {"short", 100}};
  const Version version = Produce("v1", files, 1,
                                  "access_log " + (dir_ / "access.log") +
                                      " uris;\nsendfile off;\noutput_buffers 1 4k;\nlimit_rate 8k;\n");
  ASSERT_TRUE(version.nginx->ok()) << version.nginx->failure();
  const std::string local = dir_ / "out/";
  // Stopped once a partial file holds two pieces' worth.
  const auto partial_left = [&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(local, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().ends_with(".kelvopartial") && it->file_size(error) >= 8192) return true;
    return false;
  };
  Repository* repository = Make(Config(version, local));
  driver_.Refresh(repository);
  Repository_SetSync(repository, true);
  EXPECT_TRUE(driver_.Run(repository, partial_left, 60)) << log_;
  driver_.Close(&repository);
  const int fetched_before = PieceRequests();

  SyncWithoutErrors(Config(version, local));
  test::tree::ExpectEqualTrees(version.tree, local);
  EXPECT_EQ(test::ReadFile(metafile()), test::ReadFile(version.meta));
  // The pieces in the partial files left behind were found, not fetched again.
  test::ScopedMetaFile meta(&main_);
  ASSERT_EQ(meta.LoadPath(version.meta), 0);
  EXPECT_LT(PieceRequests() - fetched_before, MetaFile_GetPieceList(meta.get())->GetCount()) << log_;
}

// FAT keeps times in steps of two seconds and no modes: an install of a
// tree dated at odd seconds completes with the bytes and the listed times
// as FAT holds them. (Files of one piece each: fusefat 0.1a loses what a
// second open of a file writes past its first write.)
TEST_F(RepositoryFileSystemsPeer, AFatStickInstallsWithItsTwoSecondTimes) {
  const std::string mount = dir_ / "fat-80a";
  test::MountedFileSystem fat(test::MountedFileSystem::kFat, mount, dir_ / "scratch");
  if (!fat.ok()) GTEST_SKIP() << "no FAT mount here: " << fat.failure();
  const Version version = Produce("v1", {{"a.bin", 1000}, {"d/b.bin", 900}, {"run.sh", 300, 0755}});
  ASSERT_TRUE(version.nginx->ok()) << version.nginx->failure();
  const std::string local = mount + "/out/";
  SyncWithoutErrors(Config(version, local));
  EXPECT_NE(log_.find("WARNING: the file system cannot hold the time or attributes of (a.bin)"), std::string::npos)
      << log_;
  ExpectSameBytes(version.tree, local);
  for (const char* name : {"a.bin", "d/b.bin", "run.sh"}) {
    struct stat status;
    ASSERT_EQ(::stat((local + name).c_str(), &status), 0) << name;
    // 05:06:07.5 listed: FAT holds 05:06:06.
    EXPECT_EQ(status.st_mtim.tv_sec % 2, 0) << name;
    EXPECT_LE(fs::last_write_time(version.tree + name) - fs::last_write_time(local + name), std::chrono::seconds(2));
  }
}

// A file larger than the file system takes (FAT's 4 GiB; here the
// process's file size limit, which answers EFBIG as such a file system
// does) ends the sync at once naming the file, rather than being written
// again every 5 s for ever.
TEST_F(RepositoryFileSystemsPeer, AFileTooLargeForTheFileSystemEndsTheSync) {
  const Version version = Produce("v1", {{"small", 700}, {"d/large.bin", 200000}});
  ASSERT_TRUE(version.nginx->ok()) << version.nginx->failure();
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*const handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  Repository* repository = Make(Config(version, dir_ / "out/"));
  driver_.Refresh(repository);
  Sync(repository);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, handler);
  ExpectUnfit(repository, kStorageSubFileTooLarge, "d/large.bin");
  driver_.Close(&repository);
}

// A tree whose bytes are in place and whose times and modes are not (an
// install over a tree another program dated and made writable, with no
// record of it): each file takes the stamps alone, the same file (inode)
// as before, never a copy written anew, and the tree ends as the source's.
TEST_F(RepositoryFileSystemsPeer, AFileWithItsBytesButNotItsStampsTakesTheStampsAlone) {
  const Version version = Produce("v1", {});
  ASSERT_TRUE(version.nginx->ok()) << version.nginx->failure();
  const std::string local = dir_ / "out/";
  SyncWithoutErrors(Config(version, local));
  ASSERT_TRUE(test::RunShell("touch -d '2020-01-01 00:00:01' '" + local + "a.bin' '" + local +
                             "d/e/deep.bin' && chmod 644 '" + local + "run.sh' && chmod 644 '" + local + "d/one'")
                  .has_value());
  struct stat before;
  ASSERT_EQ(::stat((local + "d/e/deep.bin").c_str(), &before), 0);
  fs::remove(metafile());
  SyncWithoutErrors(Config(version, local));
  test::tree::ExpectEqualTrees(version.tree, local);
  struct stat after;
  ASSERT_EQ(::stat((local + "d/e/deep.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written anew";
}

}  // namespace
