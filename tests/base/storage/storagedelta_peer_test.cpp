// Delta sources against real trees: a delta piece from a piece server is
// decoded against source pieces fetched from a file storage over the old
// tree, through the offset cache; the source run's bounds are checked before
// anything is added; a damaged local source fails the piece as a delta
// failure.
#include "base/storage/storagedelta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/storage/offsetcache.h"
#include "base/storage/storage.h"
#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/delta_piece.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"
#include "tests/support/peer_command.h"

namespace {

using test::storage::Bytes;
using test::storage::Recorder;

constexpr const char* kBundleOptions = "--piece-size 4096 --padding file --align 512";

// A path that can't be read gives -1, which fails the checks made on it, as they expect 0 or more.
int64_t DumpNumber(void* dictionary, const char* path) {
  int64_t value = -1;
  Dictionary_GetInt64ByPath(dictionary, path, &value);
  return value;
}

// Holds both ends of a delta fetch: remote_ serves delta pieces of the new version, local_ reads
// the old one from disk, and delta_ joins them. A fetch on remote_ takes the piece header, calls
// DeltaSource, which has delta_ read the source run from local_, and ends when the operation is
// completed from there.
class StorageDeltaPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    test::storage::g_server = &server_;
    test::producer::MakeTree(dir_ / "old/", 1);
    old_ = test::producer::Bundle(dir_ / "old/", dir_ / "old-bundle/", kBundleOptions);
    test::producer::MakeTree(dir_ / "new/", 9);
    new_ = test::producer::Bundle(dir_ / "new/", dir_ / "new-bundle/", kBundleOptions);
    ASSERT_TRUE(old_.ok() && new_.ok());
    ASSERT_EQ(local_meta_.LoadPath(old_.meta()), 0);
    ASSERT_EQ(remote_meta_.LoadPath(new_.meta()), 0);
    // The installed version: a file storage over a copy of the old tree.
    ASSERT_TRUE(test::RunCommand("cp -a " + dir_ / "old" + " " + dir_ / "local"));
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"partialExtension":".kelvopartial","lockDirectory":"/tmp/_lock/",)"
                            R"("skipTimestamp":false,"skipAttributes":false,"selfUpdate":false,)"
                            R"("deltaCacheSize":1048576}})");
    void* storage_config = Dictionary_Create();
    core::JSON(storage_config).Load(R"({"type":"file","path":")" + dir_ / "local/" + "\"}");
    ASSERT_TRUE(Storage_Configure(&local_, config, storage_config, nullptr));
    ASSERT_TRUE(StorageDelta_Configure(delta_, config, nullptr));
    Dictionary_Release(&config);
    Dictionary_Release(&storage_config);
    StorageDelta_SetSourceHandle(delta_, &local_);
    // The piece server offers delta pieces.
    Storage_SetInterface(&remote_, &test::storage::kFakePieceServer);
    Storage_SetFlags(&remote_, kStorageRequestFlagPad | kStorageRequestFlagVCDiff);
    Storage_SetDeltaSourceCallback(&remote_, this, DeltaSource);
  }
  void TearDown() override {
    // The order matters: requests go before the objects they were used with, delta_ before local_,
    // which it has as its source, and the file back end before AsyncFile_Remove, since local_
    // itself is destroyed only after TearDown.
    for (StorageRequest*& request : requests_) StorageRequest_Delete(&request);
    StorageDelta_Delete(&delta_);
    Storage_SetInterface(&local_, nullptr);
    test::storage::g_server = nullptr;
    AsyncFile_Remove();
  }

  // What the repository's delta-source callback does: the local metafile on
  // the delta request, the fetch, and the outcome negated into the chain.
  static bool DeltaSource(base::StorageOperations*, void* user, StorageRequest* request,
                          base::StorageOperation* operation) {
    auto* self = static_cast<StorageDeltaPeer*>(user);
    StorageRequest_SetMetaFileHandle(StorageRequest_GetDeltaRequestHandle(request), self->local_meta_.get());
    StorageDelta_Get(self->delta_, request, operation,
                     [](StorageDelta*, StorageRequest*, void* user, int code, int sub_code) {
                       // The minus sign tells a failure of the source side from one of the piece
                       // itself: a digest failure on local_ ends the outer chain with
                       // -kWebGetErrorHashFailure, while success stays 0.
                       static_cast<base::StorageOperation*>(user)->Complete(-code, sub_code);
                       return true;
                     });
    return true;
  }

  // The bytes the decoder will see as its source: the compact pieces joined without gaps, so
  // SourceRun(5, 2) is piece 5 followed by piece 6. An encoder given other bytes would write
  // copies from the wrong positions.
  Bytes SourceRun(int first, int count) const {
    Bytes run;
    for (int i = first; i < first + count; ++i) {
      const Bytes piece = old_.Piece(i, "bare", "compact");
      run.insert(run.end(), piece.begin(), piece.end());
    }
    return run;
  }

  // The delta request is made here because DeltaSource and the tests only fetch its handle.
  // Requests stay with the fixture until TearDown, so a pointer handed out by FetchDelta stays
  // valid through a test.
  StorageRequest* NewRequest(MetaFile* metafile, int index) {
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, metafile);
    EXPECT_TRUE(StorageRequest_IndexAdd(request, index));
    StorageRequest_Alloc(request);
    StorageRequest_InitDeltaRequestHandle(request);
    requests_.push_back(request);
    return request;
  }

  // Piece `index` of the new version from the piece server as a delta
  // against the old pieces first .. first + count; the chain's code.
  int FetchDelta(int index, int first, int count, StorageRequest** out = nullptr) {
    test::vcdiff::Window window;
    // The window is encoded against the same run that the piece header names; both come from first
    // and count, so the decoder reads what the encoder saw.
    EXPECT_TRUE(test::delta::Window(dir_, SourceRun(first, count), new_.Piece(index, "bare", "compact"), {}, &window));
    EXPECT_EQ(window.source_position, 0u) << "the window reads from the run's start";
    server_.pieces[index] = test::delta::Piece(first, count, window.bytes);
    StorageRequest* request = NewRequest(remote_meta_.get(), index);
    Recorder::Outcome outcome;
    Storage_Get(&remote_, request, nullptr, &outcome, Recorder::Callback);
    // Waiting on the local metafile's main serves the remote chain as well, since remote_meta_ is
    // built on the same one.
    EXPECT_TRUE(Recorder::Wait(local_meta_.main(), {&outcome}));
    if (out != nullptr) *out = request;
    return outcome.code;
  }

  test::TempDir dir_;
  test::producer::Bundle old_, new_;
  test::ScopedMetaFile local_meta_;
  test::ScopedMetaFile remote_meta_{&local_meta_.main()};
  test::storage::FakeServer server_;
  base::Storage local_;
  base::Storage remote_;
  StorageDelta* delta_ = StorageDelta_Create();
  std::vector<StorageRequest*> requests_;
};

TEST_F(StorageDeltaPeer, DeltaPiecesDecodeAgainstTheInstalledTreeThroughTheCache) {
  StorageRequest* request = nullptr;
  ASSERT_EQ(FetchDelta(5, 5, 2, &request), 0);
  EXPECT_EQ(test::storage::Content(request), new_.Piece(5, "bare"));
  void* dump = Dictionary_Create();
  StorageDelta_Dump(delta_, dump);
  // Kept as the measure of one run: the same fetch again must double it, from s to 2 * s, as
  // readBytes counts source bytes whether they came from the file or from the cache.
  const int64_t source_bytes = DumpNumber(dump, "readBytes");
  EXPECT_GT(source_bytes, 0);
  EXPECT_EQ(DumpNumber(dump, "cache.hits"), 0);
  EXPECT_GT(DumpNumber(dump, "cache.used"), 0);
  // The same run again comes from the cache.
  ASSERT_EQ(FetchDelta(5, 5, 2, &request), 0);
  EXPECT_EQ(test::storage::Content(request), new_.Piece(5, "bare"));
  Dictionary_Reset(dump);
  StorageDelta_Dump(delta_, dump);
  EXPECT_GT(DumpNumber(dump, "cache.hits"), 0);
  EXPECT_EQ(DumpNumber(dump, "readBytes"), 2 * source_bytes);
  Dictionary_Release(&dump);
}

TEST_F(StorageDeltaPeer, ADamagedLocalSourceFailsAsADeltaFailure) {
  // Damage the first file byte of the local piece 5.
  const base::PieceList* pieces = MetaFile_GetPieceList(local_meta_.get());
  const base::FileList* files = MetaFile_GetFileList(local_meta_.get());
  const int64_t offset = pieces->GetStartOffset(5);
  const base::FileListMember* damaged = nullptr;
  for (const base::FileListMember& file : files->members)
    if (file.size > 0 && file.offset <= offset && offset < file.offset + file.size) damaged = &file;
  ASSERT_NE(damaged, nullptr);
  // seek is counted within the file: with a file at 18432 and the piece at 20480, it is 2048.
  // conv=notrunc keeps the rest, so the file's length doesn't give the damage away.
  ASSERT_TRUE(test::RunCommand("printf 'X' | dd of=" + dir_ / "local/" + damaged->name + " bs=1 seek=" +
                               std::to_string(offset - damaged->offset) + " conv=notrunc 2>/dev/null"));
  EXPECT_EQ(FetchDelta(5, 5, 2), -kWebGetErrorHashFailure);
}

TEST_F(StorageDeltaPeer, SourceRunsAreBoundedBeforeAnythingIsAdded) {
  const int local_pieces = MetaFile_GetPieceList(local_meta_.get())->GetCount();
  // With n local pieces the last good index is n - 1, so {n, 1} and {n - 1, 2} each go one too
  // far. 200 is below the limit of 255, so the last row rests on the index check, where 2147483647
  // + 200 doesn't fit in a 32-bit int.
  const struct {
    const char* why;
    int first;
    int count;
    int code;
  } rows[] = {
      {"no source pieces", 3, 0, 0},
      {"the first index is the local count", local_pieces, 1, kWebGetErrorVCDiff},
      {"a negative first index", -1, 1, kWebGetErrorVCDiff},
      {"the run passes the last local piece", local_pieces - 1, 2, kWebGetErrorVCDiff},
      {"more than 255 pieces", 0, 256, kWebGetErrorVCDiff},
      {"an overflowing run", 0x7fffffff, 200, kWebGetErrorVCDiff},
  };
  test::vcdiff::Window plain;
  ASSERT_TRUE(test::delta::Window(dir_, SourceRun(0, 1), new_.Piece(0, "bare", "compact"), {}, &plain));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The run as the window's own fields name it, over a harmless preset.
    test::vcdiff::Converter converter;
    converter.with_pieces = true;
    converter.piece_index = row.first;
    converter.piece_count = row.count;
    test::vcdiff::Window window;
    ASSERT_TRUE(test::delta::Window(dir_, SourceRun(0, 1), new_.Piece(0, "bare", "compact"), converter, &window));
    StorageRequest* request = NewRequest(remote_meta_.get(), 0);
    // StorageDelta_Get is called here without the remote chain, so the piece is placed by hand and
    // its header removed, which leaves the window alone as the content.
    test::storage::SetContent(request, test::delta::Piece(0, 1, window.bytes));
    ASSERT_TRUE(StorageRequest_HeaderRemove(request));
    StorageRequest* sources = StorageRequest_GetDeltaRequestHandle(request);
    StorageRequest_SetMetaFileHandle(sources, local_meta_.get());
    int calls = 0;
    int code = -1;
    std::pair<int*, int*> out{&calls, &code};
    StorageDelta_Get(delta_, request, &out, [](StorageDelta*, StorageRequest*, void* user, int c, int) {
      auto* result = static_cast<std::pair<int*, int*>*>(user);
      ++*result->first;
      *result->second = c;
      return true;
    });
    // Checked without pumping any loop, so a callback deferred to later would leave calls at 0.
    EXPECT_EQ(calls, 1) << "early outcomes call back at once";
    // Positive here, because the callback is the test's own and not the negating one in
    // DeltaSource.
    EXPECT_EQ(code, row.code);
    EXPECT_TRUE(StorageRequest_MembersGet(sources).empty());
    EXPECT_EQ(StorageRequest_AllocSize(sources), 0) << "nothing allocated";
  }
  // A window that cannot be read.
  StorageRequest* request = NewRequest(remote_meta_.get(), 0);
  // The piece header is sound and only the three bytes behind it aren't a window, so the failure
  // comes from reading the window.
  test::storage::SetContent(request, test::delta::Piece(0, 1, Bytes{0x08, 0xff, 0xff}));
  ASSERT_TRUE(StorageRequest_HeaderRemove(request));
  StorageRequest_SetMetaFileHandle(StorageRequest_GetDeltaRequestHandle(request), local_meta_.get());
  int code = -1;
  StorageDelta_Get(delta_, request, &code, [](StorageDelta*, StorageRequest*, void* user, int c, int) {
    *static_cast<int*>(user) = c;
    return true;
  });
  EXPECT_EQ(code, kWebGetErrorVCDiff);
}

// A delta piece whose header names one source piece and whose body is
// empty: no window to read, a delta failure.
TEST_F(StorageDeltaPeer, AnEmptyDeltaBodyIsADeltaFailure) {
  server_.pieces[2] = Bytes{0x6e, 0x2b, 0x3b, 0x61, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01};
  StorageRequest* request = NewRequest(remote_meta_.get(), 2);
  Recorder::Outcome outcome;
  Storage_Get(&remote_, request, nullptr, &outcome, Recorder::Callback);
  ASSERT_TRUE(Recorder::Wait(local_meta_.main(), {&outcome}));
  // This one goes through the whole chain, so unlike the direct calls above the code arrives
  // negated.
  EXPECT_EQ(outcome.code, -kWebGetErrorVCDiff);
}

TEST(StorageDeltaTest, ConfigurationNamesTheCacheSize) {
  StorageDelta* delta = StorageDelta_Create();
  void* config = Dictionary_Create();
  // Neither dictionary has the key yet, and there is no default size to fall back on.
  EXPECT_FALSE(StorageDelta_Configure(delta, config, config));
  // One dictionary plays both parts: its top-level key is what a storage configuration would hold
  // (4096), the key under storage is the general one (8192).
  core::JSON(config).Load(R"({"deltaCacheSize": 4096, "storage": {"deltaCacheSize": 8192}})");
  ASSERT_TRUE(StorageDelta_Configure(delta, config, config));
  void* dump = Dictionary_Create();
  StorageDelta_Dump(delta, dump);
  EXPECT_EQ(DumpNumber(dump, "cache.size"), 4096) << "the storage configuration comes first";
  // Without a storage configuration the general size counts, and configuring again replaces the
  // earlier size of 4096.
  ASSERT_TRUE(StorageDelta_Configure(delta, config, nullptr));
  Dictionary_Reset(dump);
  StorageDelta_Dump(delta, dump);
  EXPECT_EQ(DumpNumber(dump, "cache.size"), 8192);
  Dictionary_Release(&dump);
  Dictionary_Release(&config);
  StorageDelta_Delete(&delta);
}

}  // namespace
