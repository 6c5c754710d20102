// The storage cleanup on real trees: what the newer version dropped goes
// (files, links, emptied directories; pieces whose digest it no longer
// lists), what it keeps stays, a blank destination empties the storage,
// and at most 11 erases run at once.
#include "base/copy/storagecleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/support/peer_command.h"

namespace {

namespace fs = std::filesystem;

// Runs a cleanup from the old version's metafile to a newer one, or to none, over a storage in a
// temporary directory. The usual order is Produce, fill root(), Configure, Run, then look at what
// is left on disk.
class StorageCleanupPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    cleanup_ = StorageCleanup_Create();
  }
  // Taken down in the reverse order of use: the cleanup holds the storage's handle, and the
  // storage's file work needs AsyncFile.
  void TearDown() override {
    StorageCleanup_Delete(&cleanup_);
    Storage_SetInterface(&storage_, nullptr);
    AsyncFile_Remove();
  }
  // The main thread belongs to old_. Other metafiles borrow it, so they are locals of the tests,
  // which are gone before the fixture's members.
  test::MainThread& main() { return old_.main(); }

  // Version `seed` of the tree below `name`, its metafile loaded into `meta`.
  void Produce(const std::string& name, uint32_t seed, test::ScopedMetaFile* meta,
               const std::vector<std::string>& drop = {}) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    // Dropped before the bundle is made, so the metafile never lists these files.
    for (const std::string& gone : drop) fs::remove(tree + gone);
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"), "--piece-size 4096 --padding file");
    // In a helper, ASSERT ends the helper and not the test that called it.
    ASSERT_TRUE(bundle.ok());
    ASSERT_EQ(meta->LoadPath(bundle.meta()), 0);
  }
  void Configure(const std::string& type) {
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"partialExtension":".kelvopartial","lockDirectory":"/tmp/_lock/",)"
                            R"("skipTimestamp":false,"skipAttributes":false,"selfUpdate":false,)"
                            R"("pieceFormat":"pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece"}})");
    void* storage_config = Dictionary_Create();
    // The path goes into the JSON unescaped, so the temporary directory's name must not contain
    // quotes or backslashes.
    core::JSON(storage_config).Load(R"({"type":")" + type + R"(","path":")" + root() + "\"}");
    ASSERT_TRUE(Storage_Configure(&storage_, config, storage_config, nullptr));
    Dictionary_Release(&config);
    Dictionary_Release(&storage_config);
  }
  std::string root() { return dir_ / "out/"; }
  // Null stands for the blank destination. The storage and both versions are set before the start,
  // and passes then alternate with pumping the main thread until the cleanup reports its end.
  void Run(MetaFile* dest) {
    StorageCleanup_SetStorageHandle(cleanup_, &storage_);
    StorageCleanup_SetSourceMetaFileHandle(cleanup_, old_.get());
    if (dest == nullptr) {
      StorageCleanup_SetBlankDestMetaFileHandle(cleanup_);
    } else {
      StorageCleanup_SetDestMetaFileHandle(cleanup_, dest);
    }
    StorageCleanup_Start(cleanup_);
    ASSERT_TRUE(main().PumpUntil([&] {
      StorageCleanup_Process(cleanup_);
      main().Pump();
      return StorageCleanup_IsComplete(cleanup_);
    }));
    EXPECT_FALSE(StorageCleanup_IsAlive(cleanup_));
    EXPECT_EQ(StorageCleanup_GetItemsComplete(cleanup_), StorageCleanup_GetItemsTotal(cleanup_));
  }
  // The old tree installed in the storage directory.
  void InstallOld() { ASSERT_TRUE(test::RunCommand("cp -a '" + dir_ / "old/." + "' '" + root() + "'")); }
  // Must follow the pieceFormat given in Configure: a digest starting with ab12 lies in pieces/ab/
  // under its full name.
  std::string PiecePath(MetaFile* meta, int i) {
    const std::string digest = MetaFile_GetPieceList(meta)->GetDigestStringByIndex(i);
    return root() + "pieces/" + digest.substr(0, 2) + "/" + digest + ".kelvopiece";
  }

  test::TempDir dir_;
  test::ScopedMetaFile old_;
  base::Storage storage_;
  StorageCleanup* cleanup_ = nullptr;
};

TEST_F(StorageCleanupPeer, FilesTheNewVersionDroppedGo) {
  Produce("old", 1, &old_);
  test::ScopedMetaFile kept(&main());
  // The same seed as the old version, so the three dropped entries are the whole difference
  // between the trees.
  Produce("new", 1, &kept, {"link", "d/e/deep.bin", "d/elink"});
  fs::create_directories(root());
  InstallOld();
  Configure("file");
  Run(kept.get());
  // symlink_status looks at the link itself. A plain exists would follow it, and would call a link
  // with a missing target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "link")));
  EXPECT_TRUE(fs::exists(root() + "d/small.txt")) << "the dropped link's target stays";
  EXPECT_FALSE(fs::exists(root() + "d/e")) << "the emptied directory goes";
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "d/elink")));
  for (const char* name : {"a.bin", "empty", "d/one", "run.sh", "z-last.dat"}) EXPECT_TRUE(fs::exists(root() + name)) << name;
}

TEST_F(StorageCleanupPeer, BlankDestinationEmptiesTheStorage) {
  Produce("old", 1, &old_);
  fs::create_directories(root());
  InstallOld();
  Configure("file");
  Run(nullptr);
  // Emptying stops at the root: the directory itself stays.
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_TRUE(fs::is_empty(root())) << test::RunCommand("ls -laR '" + root() + "'").value_or("");
}

TEST_F(StorageCleanupPeer, PiecesKeptByDigestAtAnyIndex) {
  Produce("old", 1, &old_);
  test::ScopedMetaFile next(&main());
  // Another seed changes part of the contents, and the missing file can move later pieces to other
  // indexes, so a piece has to be matched by its digest.
  Produce("new", 2, &next, {"d/one"});
  const int count = MetaFile_GetPieceList(old_.get())->GetCount();
  for (int i = 0; i < count; ++i) {
    fs::create_directories(fs::path(PiecePath(old_.get(), i)).parent_path());
    // The content need not match the digest, as the test checks which files remain and not their
    // bytes. Pieces with equal digests share one path and are simply written twice.
    ASSERT_TRUE(test::WriteFile(PiecePath(old_.get(), i), "piece"));
  }
  Configure("filePiece");
  Run(next.get());
  const base::PieceList& pieces = *MetaFile_GetPieceList(next.get());
  int stayed = 0;
  for (int i = 0; i < count; ++i) {
    // The expected result comes from looking the old digest up in the new list. Indexes with the
    // same digest expect the same, so a shared file is not judged two ways.
    const bool listed = pieces.GetIndexByDigest(MetaFile_GetPieceList(old_.get())->GetDigestPointer(i)) >= 0;
    EXPECT_EQ(fs::exists(PiecePath(old_.get(), i)), listed) << "piece " << i;
    stayed += listed ? 1 : 0;
  }
  // Both outcomes must occur, or a cleanup that erased everything or nothing could pass the loop
  // above.
  EXPECT_GT(stayed, 0);
  EXPECT_LT(stayed, count);
}

// A back end that holds every erase until released. Erases arrive on pool
// threads, the test reads and takes them on the main thread.
struct Held {
  std::mutex lock;
  std::vector<base::StorageOperation*> operations;

  void Add(base::StorageOperation* operation) {
    std::lock_guard guard(lock);
    operations.push_back(operation);
  }
  int Count() {
    std::lock_guard guard(lock);
    return int(operations.size());
  }
  // Empties the list under the lock, so each operation is handed out once. The caller completes
  // them with the lock released, so an erase arriving meanwhile can still be added.
  std::vector<base::StorageOperation*> Take() {
    std::lock_guard guard(lock);
    return std::exchange(operations, {});
  }
};
// HeldCreate takes no argument, so the test's Held reaches the back end through this pointer. It
// must be set before the interface is.
Held* g_held = nullptr;

void* HeldCreate() { return g_held; }
// The Held lives on the test's stack, so the handle is cleared and nothing is freed.
bool HeldDelete(void** handle) {
  *handle = nullptr;
  return true;
}
bool HeldLog(void*, void*, StorageLogCallback) { return true; }
bool HeldConfigure(void*, base::Storage*, void*, void*, int*) { return true; }
bool HeldShutdown(void*, base::Storage*) { return true; }
bool HeldDump(void*, base::Storage*, void*) { return true; }
void HeldTransfer(void*, StorageRequest*, StorageRequestMember*, base::StorageOperation* operation) {
  operation->Complete(kStorageUnsupported, 0);
}
// Stored but not completed, which keeps the erase in flight until the test answers it.
void HeldErase(void*, MetaFile*, int32_t, base::StorageOperation* operation) { g_held->Add(operation); }
void HeldFileErase(void*, const base::FileListMember*, base::StorageOperation* operation) { g_held->Add(operation); }

const StorageInterface kHeld = {
    .name = "StorageFilePiece", .abilities = kStorageAbilityPieces | kStorageAbilityLocal, .Create = HeldCreate, .Delete = HeldDelete, .SetLogCallback = HeldLog,
    .Configure = HeldConfigure, .Shutdown = HeldShutdown, .SetActive = nullptr, .Dump = HeldDump,
    .Get = HeldTransfer, .Put = HeldTransfer, .Erase = HeldErase, .FileErase = HeldFileErase,
    .FileComplete = HeldFileErase,
};

// Erases answered from pool threads: also run under the thread sanitizer.
using StorageCleanupConcurrencyPeer = StorageCleanupPeer;

TEST_F(StorageCleanupConcurrencyPeer, ElevenErasesAtMostAndUnsupportedErasesEnd) {
  Held held;
  g_held = &held;
  Produce("old", 1, &old_);
  Storage_SetInterface(&storage_, &kHeld);
  StorageCleanup_SetStorageHandle(cleanup_, &storage_);
  StorageCleanup_SetSourceMetaFileHandle(cleanup_, old_.get());
  StorageCleanup_SetBlankDestMetaFileHandle(cleanup_);
  StorageCleanup_Start(cleanup_);
  const int total = StorageCleanup_GetItemsTotal(cleanup_);
  // With 11 items or fewer the limit would never come into play.
  ASSERT_GT(total, 11);
  int most = 0;
  int answers = 0;
  while (!StorageCleanup_IsComplete(cleanup_)) {
    StorageCleanup_Process(cleanup_);
    // Erases reach the back end on pool threads, some time after the pass. Waiting until as many
    // are held as are in flight makes sure the Take below gets the whole batch.
    main().PumpUntil([&] { return held.Count() == StorageCleanup_GetInFlight(cleanup_); }, 30000);
    most = std::max(most, StorageCleanup_GetInFlight(cleanup_));
    // Without an error callback an erase the back end cannot do ends.
    const std::vector<base::StorageOperation*> now = held.Take();
    for (base::StorageOperation* operation : now) operation->Complete(kStorageUnsupported, 0);
    answers += int(now.size());
    // The answers must be fully accounted for before the next pass, so that its in-flight count
    // covers new erases alone. With 25 items at least three passes are needed.
    main().PumpUntil([&] { return Storage_GetPendingRequests(&storage_) == 0; }, 30000);
    ASSERT_LE(answers, total) << "no erase is issued twice";
  }
  // Exactly 11: the limit is kept and also reached.
  EXPECT_EQ(most, 11);
  EXPECT_EQ(answers, total);
  // The storage's handle points to the local Held, so it is given up here and not left to
  // TearDown, which runs after that object is gone.
  Storage_SetInterface(&storage_, nullptr);
  g_held = nullptr;
}

}  // namespace
