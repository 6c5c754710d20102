// The copy engine end to end: pieces from nginx as a piece server through
// the HTTP piece storage into a file storage, as the repository will run
// it: a first install equals the producer's tree; an update to the next
// version skips what is in place and, with the cleanup of what it dropped,
// equals the next tree; a damaged piece on the server fails its digest
// until the server is mended.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/copy/requestslots.h"
#include "base/copy/storagecleanup.h"
#include "base/copy/storagecopy.h"
#include "core/aio/asyncfile.h"
#include "core/threads/thread.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/copy_storages.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/nginx_peer.h"

namespace {

namespace fs = std::filesystem;

class CopyInstallPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    nginx_ = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
    slots_ = RequestSlots_Create();
    RequestSlots_Resize(slots_, 12);
    RequestSlots_SetThreadId(slots_, Thread_GetCurrentId());
  }
  void TearDown() override {
    for (base::Storage* storage : {&remote_, &local_}) Storage_Shutdown(storage);
    main().PumpUntil([&] { return Storage_GetPendingRequests(&remote_) + Storage_GetPendingRequests(&local_) == 0; },
                     5000);
    Storage_SetInterface(&remote_, nullptr);
    main().Pump();
    Storage_SetInterface(&local_, nullptr);
    RequestSlots_Delete(&slots_);
    AsyncFile_Remove();
  }
  test::MainThread& main() { return v1_.main(); }

  // Version `seed` of the tree, its metafile and its pieces on the server.
  void Produce(const std::string& name, uint32_t seed, test::ScopedMetaFile* meta, bool drop_run = false) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    if (drop_run) fs::remove(tree + "run.sh");
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"),
                                        "--piece-size 4096 --padding file --align 512 --id " + name);
    ASSERT_TRUE(bundle.ok());
    ASSERT_EQ(meta->LoadPath(bundle.meta()), 0);
    const base::PieceList& pieces = *MetaFile_GetPieceList(meta->get());
    for (int i = 0; i < pieces.GetCount(); ++i) {
      const std::string path = PiecePath(meta->get(), i);
      fs::create_directories(fs::path(path).parent_path());
      const std::vector<uint8_t> bytes = bundle.Piece(i, "gzip");
      ASSERT_TRUE(test::WriteFile(path, std::string(bytes.begin(), bytes.end())));
    }
  }
  std::string PiecePath(MetaFile* meta, int i) {
    const std::string digest = MetaFile_GetPieceList(meta)->GetDigestStringByIndex(i);
    return nginx_->root() + "pieces/" + digest.substr(0, 2) + "/" + digest + ".kelvopiece";
  }
  void Configure(base::Storage* storage, const std::string& storage_config, int* flags = nullptr) {
    ASSERT_TRUE(test::copy::ConfigureStorage(storage, storage_config, flags));
  }
  void ConfigureStorages() {
    int flags = 0;
    Configure(&local_, R"({"type":"file","path":")" + out() + "\"}", &flags);
    empty_ = (flags & kStorageConfigureEmpty) != 0;
    Configure(&remote_, R"({"type":"httpPiece","flags":"pad","url":")" + nginx_->Url("/") + R"(","source":""})");
  }
  std::string out() { return dir_ / "out/"; }

  // One copy of `target` into the local storage (over `installed`, or a
  // first install), as the copy step sets it up; the codes it failed with.
  std::vector<int> Copy(MetaFile* target, MetaFile* installed, const std::function<void()>& on_error = {}) {
    StorageCopy* copy = StorageCopy_Create();
    StorageCopy_SetDestHandle(copy, &local_);
    StorageCopy_SetSourceMetaFileHandle(copy, target);
    StorageCopy_SetDestMetaFileHandle(copy, installed);
    uint8_t flags = base::kStorageCopyCheckDest | base::kStorageCopyGetSource | base::kStorageCopyPut;
    if (empty_) flags &= uint8_t(~base::kStorageCopyCheckDest);
    if (installed != nullptr) flags |= base::kStorageCopyAutoMask;
    StorageCopy_SetFlags(copy, flags);
    StorageCopy_SetRequests(copy, RequestSlots_GetCount(slots_));
    StorageCopy_SetRequestAcquireCallback(copy, slots_, [](StorageCopy*, void* user) {
      return RequestSlots_Acquire(static_cast<RequestSlots*>(user));
    });
    StorageCopy_SetRequestReleaseCallback(copy, slots_, [](StorageCopy*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<RequestSlots*>(user), request);
    });
    StorageCopy_SetSourceCallback(copy, &remote_, [](StorageCopy*, void* user) { return static_cast<base::Storage*>(user); });
    struct Errors {
      std::vector<int> codes;
      const std::function<void()>* on_error;
    } errors{{}, &on_error};
    StorageCopy_SetErrorCallback(copy, &errors,
                                 [](StorageCopy*, void* user, StorageRequest*, int origin, int32_t, int32_t, int,
                                    int code, int, double*) {
                                   auto* errors = static_cast<Errors*>(user);
                                   errors->codes.push_back(code);
                                   if (*errors->on_error) (*errors->on_error)();
                                   // A local piece that fails its check is fetched.
                                   return origin == base::kStorageCopyOriginLocal ? base::kStorageCopyResponseIgnore
                                                                                  : base::kStorageCopyResponseReset;
                                 });
    StorageCopy_Configure(copy);
    StorageCopy_Start(copy);
    EXPECT_TRUE(main().PumpUntil([&] {
      StorageCopy_Process(copy);
      main().Pump();
      return StorageCopy_IsComplete(copy);
    }));
    EXPECT_EQ(StorageCopy_GetPiecesComplete(copy), MetaFile_GetPieceList(target)->GetCount());
    last_written_ = StorageCopy_GetPiecesWritten(copy);
    last_skipped_ = StorageCopy_GetPiecesSkipped(copy);
    StorageCopy_Delete(&copy);
    return errors.codes;
  }

  test::TempDir dir_;
  test::ScopedMetaFile v1_;
  std::unique_ptr<test::NginxPeer> nginx_;
  RequestSlots* slots_ = nullptr;
  base::Storage remote_;
  base::Storage local_;
  bool empty_ = false;
  int last_written_ = 0;
  int last_skipped_ = 0;
};

TEST_F(CopyInstallPeer, FirstInstallThenUpdateWithCleanup) {
  Produce("v1", 1, &v1_);
  ConfigureStorages();
  EXPECT_TRUE(empty_);
  EXPECT_EQ(Copy(v1_.get(), nullptr), std::vector<int>{});
  EXPECT_EQ(last_written_, MetaFile_GetPieceList(v1_.get())->GetCount());
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());

  test::ScopedMetaFile v2(&main());
  Produce("v2", 2, &v2, true);
  Configure(&local_, R"({"type":"file","path":")" + out() + "\"}");
  empty_ = false;
  // The changed pieces fail their check in place and are fetched.
  const std::vector<int> codes = Copy(v2.get(), v1_.get());
  EXPECT_EQ(codes, std::vector<int>(size_t(last_written_), kWebGetErrorHashFailure));
  EXPECT_GT(last_skipped_, 0) << "pieces in place are not fetched";
  EXPECT_GT(last_written_, 0);
  StorageCleanup* cleanup = StorageCleanup_Create();
  StorageCleanup_SetStorageHandle(cleanup, &local_);
  StorageCleanup_SetSourceMetaFileHandle(cleanup, v1_.get());
  StorageCleanup_SetDestMetaFileHandle(cleanup, v2.get());
  StorageCleanup_Start(cleanup);
  EXPECT_TRUE(main().PumpUntil([&] {
    StorageCleanup_Process(cleanup);
    main().Pump();
    return StorageCleanup_IsComplete(cleanup);
  }));
  StorageCleanup_Delete(&cleanup);
  test::tree::ExpectEqualTrees(dir_ / "v2/", out());
}

TEST_F(CopyInstallPeer, DamagedServerPieceFailsUntilMended) {
  Produce("v1", 1, &v1_);
  ConfigureStorages();
  const std::string damaged = PiecePath(v1_.get(), 2);
  const std::string good = test::ReadFile(damaged);
  ASSERT_TRUE(test::WriteFile(damaged, std::string(good.size(), 'x')));
  int failures = 0;
  const std::vector<int> codes = Copy(v1_.get(), nullptr, [&] {
    if (++failures == 3) {
      ASSERT_TRUE(test::WriteFile(damaged, good));
    }
  });
  EXPECT_EQ(codes, std::vector<int>(3, kWebGetErrorHashFailure));
  test::tree::ExpectEqualTrees(dir_ / "v1/", out());
}

}  // namespace
