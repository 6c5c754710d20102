// The file-piece storage on a real directory: producer pieces stored and
// read back verified at the piece server's paths, erased with their emptied
// directories (never the storage directory), document identifiers that
// would leave the directory refused, and piece files written by a stream.
#include "base/storage/storagefilepiece.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"

namespace {

using test::storage::Recorder;

// Drives a file-piece store in a temporary directory, with an in-memory fake piece server as the
// source. Produce builds a bundle, loads its metafile and fills the fake server; Configure then
// points local_ at root_ with a chosen name format and flags. Store carries one piece from remote_
// to local_ in a single request, while Get, Put and Erase turn the asynchronous calls into plain
// return codes by waiting for the callback. Anything that touches meta_ or a piece needs Produce
// first, and anything that touches local_ needs Configure.
class FilePieceStoragePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    test::storage::g_server = &server_;
    test::producer::MakeTree(dir_ / "tree/", 1);
    Storage_SetInterface(&remote_, &test::storage::kFakePieceServer);
    Storage_SetFlags(&remote_, kStorageRequestFlagPad);
    // The trailing slash matters, since the tests build paths by appending straight to root_.
    root_ = dir_ / "store/";
  }
  void TearDown() override {
    // local_ gives up its back end while the async file layer is still up; AsyncFile_Remove comes
    // last, mirroring SetUp.
    Storage_SetInterface(&local_, nullptr);
    test::storage::g_server = nullptr;
    AsyncFile_Remove();
  }

  void Produce(const std::string& id) {
    // The id is also part of the bundle's directory name. With "../x" this is "bundle-../x/",
    // where "bundle-.." is an ordinary folder name, so the bundle itself stays inside dir_.
    bundle_ = test::producer::Bundle(dir_ / "tree/", dir_ / ("bundle-" + id + "/"),
                                     "--piece-size 4096 --padding file --align 512 --id " + id);
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
    // Keyed by piece-list index, the same index a request or an erase uses.
    for (int i = 0; i < Pieces(); ++i) server_.pieces[i] = bundle_.Piece(i, "headed");
  }
  int Pieces() { return MetaFile_GetPieceList(meta_.get())->GetCount(); }
  std::string Digest(int i) { return MetaFile_GetPieceList(meta_.get())->GetDigestStringByIndex(i); }

  // The arguments are spliced into the JSON unescaped, so they must not contain quotes or
  // backslashes.
  void Configure(const std::string& format, const std::string& storage_flags = "pad") {
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"pieceFormat":")" + format + "\"}}");
    void* storage_config = Dictionary_Create();
    core::JSON(storage_config)
        .Load(R"({"type":"filePiece","flags":")" + storage_flags + R"(","path":")" + root_ + "\"}");
    int flags = 0;
    ASSERT_TRUE(Storage_Configure(&local_, config, storage_config, &flags));
    // Masked, so other result bits may be set without failing the test.
    EXPECT_EQ(flags & kStorageConfigureEmpty, kStorageConfigureEmpty);
    Dictionary_Release(&config);
    Dictionary_Release(&storage_config);
  }

  // The outcome lives on the caller's stack and the callback writes to it, so the helpers wait
  // here before they return.
  int Wait(Recorder::Outcome* outcome) {
    EXPECT_TRUE(Recorder::Wait(meta_.main(), {outcome}));
    return outcome->code;
  }
  int Get(base::Storage* storage, StorageRequest* request) {
    Recorder::Outcome outcome;
    Storage_Get(storage, request, nullptr, &outcome, Recorder::Callback);
    return Wait(&outcome);
  }
  int Put(StorageRequest* request) {
    Recorder::Outcome outcome;
    Storage_Put(&local_, request, &outcome, Recorder::Callback);
    return Wait(&outcome);
  }
  int Erase(int index) {
    Recorder::Outcome outcome;
    Storage_Erase(&local_, meta_.get(), index, &outcome, Recorder::Callback);
    return Wait(&outcome);
  }
  // Piece `index` fetched from the fake piece server and put into the store.
  int Store(int index) {
    // Metafile and index are set before Alloc. The same request then serves both steps: Get fills
    // its buffers and Put writes them out.
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    EXPECT_TRUE(StorageRequest_IndexAdd(request, index));
    StorageRequest_Alloc(request);
    int code = Get(&remote_, request);
    // Put is skipped after a failed Get, so the returned code belongs to the first step that
    // failed.
    if (code == 0) code = Put(request);
    StorageRequest_Delete(&request);
    return code;
  }

  // Declared first and so destroyed last, after the storages whose paths lie inside it.
  test::TempDir dir_;
  test::ScopedMetaFile meta_;
  test::storage::FakeServer server_;
  test::producer::Bundle bundle_;
  std::string root_;
  base::Storage remote_;
  base::Storage local_;
};

TEST_F(FilePieceStoragePeer, RoundTripAtPieceServerPathsThenEraseCollapses) {
  Produce("version-1");
  // A digest starting "ab12" lands in pieces/ab/ab12....kelvopiece, which the path below rebuilds
  // by hand.
  Configure("pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece");
  for (int i = 0; i < Pieces(); ++i) ASSERT_EQ(Store(i), 0) << "piece " << i;
  for (int i = 0; i < Pieces(); ++i) {
    const std::string path = root_ + "pieces/" + Digest(i).substr(0, 2) + "/" + Digest(i) + ".kelvopiece";
    // Stored without header, in the padded layout: exactly the piece.
    EXPECT_EQ(test::ReadFile(path).size(), 4096u) << path;
    // A fresh request, so the content compared below can come only from the stored file.
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    ASSERT_TRUE(StorageRequest_IndexAdd(request, i));
    StorageRequest_Alloc(request);
    EXPECT_EQ(Get(&local_, request), 0) << "verified on the way back, piece " << i;
    EXPECT_EQ(test::storage::Content(request), bundle_.Piece(i, "bare"));
    StorageRequest_Delete(&request);
  }
  // File operations have nothing to do here.
  Recorder::Outcome outcome;
  Storage_FileErase(&local_, &MetaFile_GetFileList(meta_.get())->members[0], &outcome, Recorder::Callback);
  EXPECT_EQ(Wait(&outcome), 0);
  for (int i = 0; i < Pieces(); ++i) EXPECT_EQ(Erase(i), 0);
  EXPECT_EQ(Erase(0), 0) << "a missing piece file is no error";
  EXPECT_FALSE(std::filesystem::exists(root_ + "pieces"));
  // A killed run's folder, made before its piece was written: erasing the
  // piece takes it.
  std::filesystem::create_directories(root_ + "pieces/" + Digest(0).substr(0, 2));
  EXPECT_EQ(Erase(0), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "pieces"));
  EXPECT_TRUE(std::filesystem::is_directory(root_));
}

TEST_F(FilePieceStoragePeer, ShortPieceFileIsLeftToTheDigest) {
  Produce("version-1");
  Configure("{targetDigest}");
  ASSERT_EQ(Store(0), 0);
  // Cuts a 4096-byte piece file to 100 bytes. The read reports a digest mismatch, not a file
  // error.
  std::filesystem::resize_file(root_ + Digest(0), 100);
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta_.get());
  ASSERT_TRUE(StorageRequest_IndexAdd(request, 0));
  StorageRequest_Alloc(request);
  EXPECT_EQ(Get(&local_, request), kWebGetErrorHashFailure);
  StorageRequest_Delete(&request);
}

TEST_F(FilePieceStoragePeer, IdentifiersThatLeaveTheDirectoryAreRefused) {
  // The id becomes the first path segment, so the piece would land at root_ + "../x/", which is
  // dir_/x. Hence the check there as well as inside root_.
  Produce("../x");
  Configure("{targetInfoHash}/{targetDigest}");
  EXPECT_EQ(Store(0), kWebGetErrorOS);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

// Only a store that keeps pieces unencoded takes a stream, in its layout.
TEST_F(FilePieceStoragePeer, StreamsOnlyIntoUnencodedPieceFiles) {
  // Any encoding flag rules streams out, while padded follows "pad" alone: "pad,gzip" refuses the
  // stream yet still reports a padded layout.
  const struct {
    const char* flags;
    bool takes;
    bool padded;
  } cases[] = {{"", true, false}, {"pad", true, true}, {"gzip", false, false}, {"pad,gzip", false, true},
               {"pad,aes256", false, true}, {"vcdiff", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::filesystem::remove_all(root_);
    Configure("{targetDigest}", c.flags);
    // Starts as the opposite of the expected value, so an output left untouched fails the check.
    bool padded = !c.padded;
    EXPECT_EQ(StorageFilePiece_TakesStream(&local_, &padded), c.takes);
    EXPECT_EQ(padded, c.padded);
  }
}

// A stream holds its piece file's name: another stream of it is refused
// (the piece then comes whole), and so is a name whose file is there
// already; a piece that failed is erased, a kept one is cut to its length
// and verifies.
TEST_F(FilePieceStoragePeer, AStreamedPieceFileIsKeptOnlyWhenAsked) {
  Produce("version-1");
  Configure("pieces/{targetDigest}");
  const std::string path = root_ + "pieces/" + Digest(0);
  const std::vector<uint8_t> piece = bundle_.Piece(0, "bare", "padded");
  // Starts nonzero, so the 0 expected after the first open must have been written by that call.
  int sub_code = -1;
  AsyncFile* file = StorageFilePiece_OpenPiece(&local_, meta_.get(), 0, &sub_code);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(sub_code, 0);
  // A null file with sub code 0 means the name is taken, as opposed to a system error.
  EXPECT_EQ(StorageFilePiece_OpenPiece(&local_, meta_.get(), 0, &sub_code), nullptr) << "held by the first";
  EXPECT_EQ(sub_code, 0);
  ASSERT_TRUE(StorageFilePiece_WritePiece(&local_, file, 0, piece.data(), 100, &sub_code));
  // Length -1 marks the piece as failed: its file is removed and its name released, even though
  // 100 bytes were written.
  ASSERT_TRUE(StorageFilePiece_ClosePiece(&local_, meta_.get(), 0, &file, -1, &sub_code));
  EXPECT_FALSE(std::filesystem::exists(path)) << "a failed piece leaves nothing";

  file = StorageFilePiece_OpenPiece(&local_, meta_.get(), 0, &sub_code);
  ASSERT_NE(file, nullptr) << "the name was let go";
  // The tail of the piece is left unwritten: it reads zero once cut.
  size_t written = piece.size();
  while (written > 0 && piece[written - 1] == 0) --written;
  // Trailing zeros are left out: a 4096-byte piece ending in 96 zeros would have 4000 bytes
  // written here.
  ASSERT_TRUE(StorageFilePiece_WritePiece(&local_, file, 0, piece.data(), int32_t(written), &sub_code));
  // A length of zero or more keeps the file at exactly that size, so the comparison below covers
  // the unwritten tail too.
  ASSERT_TRUE(StorageFilePiece_ClosePiece(&local_, meta_.get(), 0, &file, int64_t(piece.size()), &sub_code));
  EXPECT_EQ(test::ReadFile(path), std::string(piece.begin(), piece.end()));
  // The stream is closed by now, so this refusal comes from the existing file and not from a held
  // name.
  EXPECT_EQ(StorageFilePiece_OpenPiece(&local_, meta_.get(), 0, &sub_code), nullptr) << "a piece file is there";
  EXPECT_EQ(sub_code, 0);
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta_.get());
  ASSERT_TRUE(StorageRequest_IndexAdd(request, 0));
  StorageRequest_Alloc(request);
  EXPECT_EQ(Get(&local_, request), 0);
  StorageRequest_Delete(&request);
}

using FilePieceStoragePeerDeathTest = FilePieceStoragePeer;

// GoogleTest runs suites whose names end in DeathTest before the others, hence the alias of the
// fixture.
TEST_F(FilePieceStoragePeerDeathTest, StreamingIntoAnotherOrAnEncodingStoreIsFatal) {
  Produce("version-1");
  Configure("{targetDigest}", "pad,gzip");
  StorageRequest* request = StorageRequest_Create();
  // The statement runs in a child process, so the request here is unchanged and still has to be
  // deleted.
  EXPECT_DEATH(StorageRequest_SetStreamTarget(request, &local_), "Stream target");
  StorageRequest_Delete(&request);
  int sub_code = 0;
  // remote_ carries the fake server's interface, so it fails the check on the storage's type.
  EXPECT_DEATH(StorageFilePiece_OpenPiece(&remote_, meta_.get(), 0, &sub_code), "Not a file-piece storage");
}

}  // namespace
