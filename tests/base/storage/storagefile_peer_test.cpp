// The file storage on real trees: producer pieces fetched through a piece
// server and written by Put chains equal the producer's tree (diff -r, modes
// and times), files are completed, rewritten and erased, and nothing
// outside the storage directory is ever touched.
#include "base/storage/storagefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/log_lines.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/peer_command.h"

namespace {

using test::storage::Bytes;
using test::storage::Recorder;

class FileStoragePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    AsyncFile_Init();
    test::storage::g_server = &server_;
    tree_ = dir_ / "tree/";
    out_ = dir_ / "out/";
    test::producer::MakeTree(tree_, 1);
    bundle_ = test::producer::Bundle(tree_, dir_ / "bundle/", "--piece-size 4096 --padding file --align 512");
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
    Storage_SetInterface(&remote_, &test::storage::kFakePieceServer);
    Storage_SetFlags(&remote_, kStorageRequestFlagPad);
    Storage_SetPassword(&remote_, "secret");
    Configure(&local_, "");
  }
  void TearDown() override {
    Storage_SetInterface(&local_, nullptr);
    test::storage::g_server = nullptr;
    AsyncFile_Remove();
  }

  void Configure(base::Storage* storage, const std::string& extra) {
    void* config = Dictionary_Create();
    core::JSON(config).Load(R"({"storage":{"partialExtension":".kelvopartial","lockDirectory":"/tmp/_lock/",)"
                            R"("skipTimestamp":false,"skipAttributes":false,"selfUpdate":false}})");
    void* storage_config = Dictionary_Create();
    core::JSON(storage_config).Load(R"({"type":"file","path":")" + out_ + "\"" + extra + "}");
    flags_ = 0;
    ASSERT_TRUE(Storage_Configure(storage, config, storage_config, &flags_));
    Dictionary_Release(&config);
    Dictionary_Release(&storage_config);
  }

  // One request's chain on `storage`, waited for; its code.
  int Run(bool put, base::Storage* storage, StorageRequest* request) {
    Recorder::Outcome outcome;
    if (put) {
      Storage_Put(storage, request, &outcome, Recorder::Callback);
    } else {
      Storage_Get(storage, request, nullptr, &outcome, Recorder::Callback);
    }
    EXPECT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
    return outcome.code;
  }

  int CompleteFile(const base::FileListMember& file) {
    Recorder::Outcome outcome;
    Storage_FileComplete(&local_, &file, &outcome, Recorder::Callback);
    EXPECT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
    return outcome.code;
  }

  int EraseFile(const base::FileListMember& file) {
    Recorder::Outcome outcome;
    Storage_FileErase(&local_, &file, &outcome, Recorder::Callback);
    EXPECT_TRUE(Recorder::Wait(meta_.main(), {&outcome}));
    return outcome.code;
  }

  const base::FileListMember& File(const char* name) {
    const base::FileListMember* file = MetaFile_GetFileList(meta_.get())->FindByName(name);
    EXPECT_NE(file, nullptr) << name;
    return *file;
  }

  // Every piece fetched from the piece server in `form` and put into the
  // file storage, then every file completed (of the fixture's version
  // unless another is given).
  void Install(const std::string& form, int only_piece = -1, MetaFile* meta = nullptr,
               const test::producer::Bundle* bundle = nullptr) {
    if (meta == nullptr) meta = meta_.get();
    if (bundle == nullptr) bundle = &bundle_;
    const int count = MetaFile_GetPieceList(meta)->GetCount();
    server_.pieces.clear();
    for (int i = 0; i < count; ++i) server_.pieces[i] = bundle->Piece(i, form);
    for (int i = 0; i < count; ++i) {
      if (only_piece >= 0 && i != only_piece) continue;
      SCOPED_TRACE("piece " + std::to_string(i));
      StorageRequest* request = StorageRequest_Create();
      StorageRequest_SetMetaFileHandle(request, meta);
      ASSERT_TRUE(StorageRequest_IndexAdd(request, i));
      StorageRequest_Alloc(request);
      EXPECT_EQ(Run(false, &remote_, request), 0);
      EXPECT_EQ(Run(true, &local_, request), 0);
      StorageRequest_Delete(&request);
    }
    if (only_piece >= 0) return;
    for (const base::FileListMember& file : MetaFile_GetFileList(meta)->members)
      EXPECT_EQ(CompleteFile(file), 0) << file.name;
  }

  // `body` as the remote's answer streamed into the file storage, waited
  // for; the request's verification.
  int Stream(StorageRequest* request, const Bytes& body) {
    StorageRequest_SetStorageHandle(request, &remote_);
    StorageRequest_SetStreamTarget(request, &local_);
    EXPECT_TRUE(StorageRequest_StreamBegin(request, nullptr));
    StorageRequest_StreamWrite(request, body.data(), body.size());
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    StorageRequest_StreamEnd(request, [&] {
      std::lock_guard guard(lock);
      done = true;
      ended.notify_all();
    });
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return done; });
    return StorageRequest_Verify(request);
  }

  void ExpectEqualTrees() { test::tree::ExpectEqualTrees(tree_, out_); }

  test::TempDir dir_;
  std::string tree_;
  std::string out_;
  test::ScopedMetaFile meta_;
  test::producer::Bundle bundle_;
  test::storage::FakeServer server_;
  base::Storage remote_;
  base::Storage local_;
  int flags_ = 0;
};

TEST_F(FileStoragePeer, EveryFormInstallsTheTree) {
  for (const char* form : {"bare", "gzip", "aes"}) {
    SCOPED_TRACE(form);
    test::RunCommand("rm -rf '" + out_ + "'");
    Storage_SetInterface(&local_, nullptr);
    Configure(&local_, "");
    EXPECT_EQ(flags_ & kStorageConfigureEmpty, kStorageConfigureEmpty) << "a missing directory";
    Install(form);
    ExpectEqualTrees();
  }
  // Get and verify from the installed files.
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta_.get());
  for (int i = 0; i < MetaFile_GetPieceList(meta_.get())->GetCount(); ++i) {
    StorageRequest_Reset(request);
    ASSERT_TRUE(StorageRequest_IndexAdd(request, i));
    StorageRequest_Alloc(request);
    EXPECT_EQ(Run(false, &local_, request), 0) << "piece " << i;
  }
  StorageRequest_Delete(&request);
}

// Per-file events reach the log as summaries, not a line each: an install
// logs no file's name, and its summaries (the last one at shutdown) count
// every file completed.
TEST_F(FileStoragePeer, PerFileEventsAreSummarised) {
  test::LogLines log;
  Storage_SetLogCallback(&local_, &log, test::LogLines::Collect);
  Install("bare");
  Storage_Shutdown(&local_);
  int completed = 0;
  for (const std::string& line : log.Lines()) {
    for (const base::FileListMember& file : MetaFile_GetFileList(meta_.get())->members)
      EXPECT_EQ(line.find("(" + file.name + ")"), std::string::npos) << line;
    const size_t at = line.find(" completed,");
    if (at == std::string::npos) continue;
    const size_t start = line.rfind(' ', at - 1) + 1;
    completed += std::stoi(line.substr(start, at - start));
  }
  int files = 0;
  for (const base::FileListMember& file : MetaFile_GetFileList(meta_.get())->members) files += !file.name.empty();
  EXPECT_EQ(completed, files);
  ExpectEqualTrees();
}

// A piece streamed into its place over an image of it (what a check of the
// place read) writes only what differs from the image, and keeps the image
// equal to what it wrote. The place holds one damaged file; a first answer,
// itself damaged in a second file, fails its digest; the sound answer put
// after it must mend the second file too, though its bytes there equal
// what the check read. A third file is never written.
TEST_F(FileStoragePeer, AStreamOverAnImageOfItsPlaceWritesWhatDiffers) {
  Install("bare");
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta_.get());
  // A piece that holds three whole files.
  std::vector<StorageRequestMember> whole;
  int index = 0;
  for (; index < MetaFile_GetPieceList(meta_.get())->GetCount() && whole.size() < 3; ++index) {
    StorageRequest_Reset(request);
    ASSERT_TRUE(StorageRequest_IndexAdd(request, index));
    whole.clear();
    for (const StorageRequestMember& member : StorageRequest_MembersGet(request))
      if (member.length > 0 && member.length == member.file->size) whole.push_back(member);
  }
  ASSERT_GE(whole.size(), 3u);
  --index;
  StorageRequest_Alloc(request);
  const auto path = [&](const StorageRequestMember& member) { return out_ + member.file->name; };
  std::string damaged_in_place = test::ReadFile(path(whole[0]));
  damaged_in_place[damaged_in_place.size() / 2] ^= 1;
  ASSERT_TRUE(test::WriteFile(path(whole[0]), damaged_in_place));
  struct stat third;
  ASSERT_EQ(::stat(path(whole[2]).c_str(), &third), 0);

  EXPECT_EQ(Run(false, &local_, request), kWebGetErrorHashFailure);
  StorageRequest_SetImage(request, &local_);
  const Bytes sound = bundle_.Piece(index, "bare");
  Bytes damaged = sound;
  damaged[size_t(whole[1].padded_position + whole[1].length / 2)] ^= 1;
  EXPECT_EQ(Stream(request, damaged), kWebGetErrorHashFailure);
  EXPECT_NE(test::ReadFile(path(whole[1]) + ".kelvopartial"), "") << "the damaged answer was written";
  EXPECT_EQ(Stream(request, sound), 0);
  EXPECT_EQ(StorageRequest_GetImage(request), &local_);
  for (const StorageRequestMember& member : StorageRequest_MembersGet(request))
    EXPECT_EQ(CompleteFile(*member.file), 0) << member.file->name;
  StorageRequest_Delete(&request);
  ExpectEqualTrees();
  struct stat after;
  ASSERT_EQ(::stat(path(whole[2]).c_str(), &after), 0);
  EXPECT_EQ(after.st_ctim.tv_sec, third.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, third.st_ctim.tv_nsec) << "a file the piece keeps is not written";
}

// A piece streamed into an empty tree completes there, once its digest
// holds, the files it holds whole: they stand under their own names with
// their bytes and times, and the storage says so without a completion
// asked of it. A damaged answer completes none of them; a file that runs on
// into the next piece stays partial.
TEST_F(FileStoragePeer, AVerifiedStreamCompletesTheFilesItHoldsWhole) {
  const auto modified_time = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
  };
  // The first piece that holds whole files, and the first that ends inside
  // a file.
  int holds_whole = -1;
  int runs_on = -1;
  std::vector<const base::FileListMember*> whole;
  const base::FileListMember* open = nullptr;
  for (int i = 0; i < MetaFile_GetPieceList(meta_.get())->GetCount(); ++i) {
    StorageRequest* probe = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(probe, meta_.get());
    EXPECT_TRUE(StorageRequest_IndexAdd(probe, i));
    for (const StorageRequestMember& member : StorageRequest_MembersGet(probe)) {
      if (holds_whole < 0 && member.length > 0 && member.length == member.file->size) whole.push_back(member.file);
      if (runs_on < 0 && member.length > 0 && member.file_offset + member.length < member.file->size)
        open = member.file;
    }
    if (holds_whole < 0 && !whole.empty()) holds_whole = i;
    if (runs_on < 0 && open != nullptr) runs_on = i;
    StorageRequest_Delete(&probe);
  }
  ASSERT_GE(holds_whole, 0);
  ASSERT_GE(runs_on, 0);
  const auto stream = [&](int index, bool damage) {
    Bytes body = bundle_.Piece(index, "bare");
    if (damage) body[body.size() / 2] ^= 1;
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    EXPECT_TRUE(StorageRequest_IndexAdd(request, index));
    StorageRequest_Alloc(request);
    const int code = Stream(request, body);
    StorageRequest_Delete(&request);
    return code;
  };
  EXPECT_EQ(stream(holds_whole, true), kWebGetErrorHashFailure);
  for (const base::FileListMember* file : whole) {
    EXPECT_FALSE(Storage_FileIsComplete(&local_, file)) << file->name;
    EXPECT_FALSE(std::filesystem::exists(out_ + file->name)) << file->name;
  }
  EXPECT_EQ(stream(holds_whole, false), 0);
  for (const base::FileListMember* file : whole) {
    SCOPED_TRACE(file->name);
    EXPECT_TRUE(Storage_FileIsComplete(&local_, file));
    EXPECT_EQ(test::ReadFile(out_ + file->name), test::ReadFile(tree_ + file->name));
    EXPECT_FALSE(std::filesystem::exists(out_ + file->name + ".kelvopartial"));
    EXPECT_NEAR(modified_time(out_ + file->name), modified_time(tree_ + file->name), 1e-6);
  }
  EXPECT_EQ(stream(runs_on, false), 0);
  EXPECT_FALSE(Storage_FileIsComplete(&local_, open)) << open->name;
  EXPECT_FALSE(std::filesystem::exists(out_ + open->name)) << open->name;
  EXPECT_TRUE(std::filesystem::exists(out_ + open->name + ".kelvopartial")) << open->name;
}

// Two pieces of one file streamed at once both land: a stream waiting for
// more of its body holds no file, so the other one's writes into the file
// they share go on meanwhile, and the file completes whole.
TEST_F(FileStoragePeer, StreamsIntoTheFileTheyShareBothLand) {
  const std::string tree = dir_ / "shared-tree/";
  std::filesystem::create_directories(tree);
  const std::vector<uint8_t> content = test::RandomBytes(400000, 7);
  ASSERT_TRUE(test::WriteFile(tree + "shared.bin", std::string(content.begin(), content.end())));
  // Pieces larger than a stream's block, so that the first one's worker
  // writes before its body is complete.
  const test::producer::Bundle bundle(tree, dir_ / "shared-bundle/", "--piece-size 262144 --padding file --align 512");
  ASSERT_TRUE(bundle.ok());
  test::ScopedMetaFile meta(&meta_.main());
  ASSERT_EQ(meta.LoadPath(bundle.meta()), 0);
  ASSERT_EQ(MetaFile_GetPieceList(meta.get())->GetCount(), 2);
  StorageRequest* requests[2];
  for (int i = 0; i < 2; ++i) {
    requests[i] = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(requests[i], meta.get());
    ASSERT_TRUE(StorageRequest_IndexAdd(requests[i], i));
    StorageRequest_Alloc(requests[i]);
    StorageRequest_SetStorageHandle(requests[i], &remote_);
    StorageRequest_SetStreamTarget(requests[i], &local_);
    ASSERT_TRUE(StorageRequest_StreamBegin(requests[i], nullptr));
  }
  const Bytes first = bundle.Piece(0, "bare");
  const size_t part = first.size() * 3 / 4;
  StorageRequest_StreamWrite(requests[0], first.data(), part);
  std::mutex lock;
  std::condition_variable ended;
  int done = 0;
  const auto end = [&](StorageRequest* request) {
    StorageRequest_StreamEnd(request, [&] {
      std::lock_guard guard(lock);
      ++done;
      ended.notify_all();
    });
  };
  const Bytes second = bundle.Piece(1, "bare");
  StorageRequest_StreamWrite(requests[1], second.data(), second.size());
  end(requests[1]);
  {
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return done == 1; });
  }
  StorageRequest_StreamWrite(requests[0], first.data() + part, first.size() - part);
  end(requests[0]);
  {
    std::unique_lock guard(lock);
    ended.wait(guard, [&] { return done == 2; });
  }
  for (StorageRequest*& request : requests) {
    EXPECT_EQ(StorageRequest_Verify(request), 0);
    StorageRequest_Delete(&request);
  }
  EXPECT_EQ(CompleteFile(*MetaFile_GetFileList(meta.get())->FindByName("shared.bin")), 0);
  EXPECT_EQ(test::ReadFile(out_ + "shared.bin"), std::string(content.begin(), content.end()));
}

TEST_F(FileStoragePeer, RewritingACompleteFile) {
  Install("bare");
  // a.bin spans pieces 0 and 1: written again, it is partial until completed.
  test::RunCommand("chmod 444 '" + out_ + "a.bin'");
  Install("bare", 0);
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "a.bin'").has_value());
  EXPECT_TRUE(test::RunCommand("test -f '" + out_ + "a.bin.kelvopartial'").has_value());
  EXPECT_EQ(CompleteFile(File("a.bin")), 0);
  ExpectEqualTrees();
  // Completing it again changes nothing.
  EXPECT_EQ(CompleteFile(File("a.bin")), 0);
  // A file neither complete nor partial: empty ones are made, others wait.
  test::RunCommand("rm '" + out_ + "empty' '" + out_ + "z-last.dat'");
  Storage_SetInterface(&local_, nullptr);
  Configure(&local_, "");
  EXPECT_EQ(flags_ & kStorageConfigureEmpty, 0);
  EXPECT_EQ(CompleteFile(File("empty")), 0);
  EXPECT_EQ(CompleteFile(File("z-last.dat")), 0);
  EXPECT_TRUE(test::RunCommand("test -f '" + out_ + "empty'").has_value());
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "z-last.dat'").has_value());
}

// A partial file that went away after its writer closed it is not made
// again, empty, by its completion: the file is left to be fetched.
TEST_F(FileStoragePeer, APartialFileGoneBeforeItsCompletionStaysMissing) {
  Install("bare");
  Install("bare", 0);  // a.bin spans pieces 0 and 1: partial again
  test::RunCommand("rm '" + out_ + "a.bin.kelvopartial'");
  EXPECT_EQ(CompleteFile(File("a.bin")), 0);
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "a.bin'").has_value());
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "a.bin.kelvopartial'").has_value());
}

TEST_F(FileStoragePeer, ErasingCollapsesDirectoriesAndKeepsIgnoredNames) {
  Install("bare");
  test::WriteFile(dir_ / "ignore.json", R"(["run.sh"])");
  Storage_SetInterface(&local_, nullptr);
  Configure(&local_, ",\"ignore\":\"" + dir_ / "ignore.json" + "\"");
  EXPECT_EQ(EraseFile(File("run.sh")), 0);
  EXPECT_TRUE(test::RunCommand("test -f '" + out_ + "run.sh'").has_value()) << "ignored";
  EXPECT_EQ(EraseFile(File("d/e/deep.bin")), 0);
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "d/e'").has_value()) << "collapsed";
  EXPECT_TRUE(test::RunCommand("test -d '" + out_ + "d'").has_value()) << "d still holds files";
  for (const char* name : {"d/one", "d/small.txt", "d/elink"}) EXPECT_EQ(EraseFile(File(name)), 0);
  EXPECT_FALSE(test::RunCommand("test -e '" + out_ + "d'").has_value());
  EXPECT_EQ(EraseFile(File("link")), 0);
  EXPECT_TRUE(test::RunCommand("test -d '" + out_ + "'").has_value()) << "never the storage directory";
  EXPECT_EQ(EraseFile(File("link")), 0) << "a missing file is no error";
}

TEST_F(FileStoragePeer, PlantedLinksLeadNowhere) {
  const std::string sentinel = dir_ / "sentinel/";
  test::RunCommand("mkdir -p '" + sentinel + "e' && echo keep > '" + sentinel + "one' && echo keep > '" + sentinel +
                   "e/deep.bin'");
  const test::tree::Listed before = test::tree::Listing(sentinel);
  // A read through a link fails; an erase below one touches nothing.
  test::RunCommand("mkdir -p '" + out_ + "' && ln -s '" + sentinel + "' '" + out_ + "d'");
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta_.get());
  const int32_t piece = int32_t(File("d/one").offset / 4096);
  ASSERT_TRUE(StorageRequest_IndexAdd(request, piece));
  StorageRequest_Alloc(request);
  EXPECT_EQ(Run(false, &local_, request), kWebGetErrorOS);
  StorageRequest_Delete(&request);
  EXPECT_EQ(EraseFile(File("d/one")), 0);
  EXPECT_EQ(EraseFile(File("d/e/deep.bin")), 0);
  // A write removes the link and writes below a real directory.
  Install("bare");
  ExpectEqualTrees();
  test::tree::ExpectSameListing(test::tree::Listing(sentinel), before);
  EXPECT_TRUE(test::RunCommand("test -d '" + out_ + "d' && ! test -L '" + out_ + "d'").has_value());
}

// A piece reads back (and verifies) from its installed files, from a file's
// partial name where its complete file is missing (a run stopped before the
// completion), and not where a folder or nothing stands at the name.
TEST_F(FileStoragePeer, ReadsFindTheCompleteOrThePartialFile) {
  Install("bare");
  const int32_t piece = int32_t(File("d/one").offset / 4096);
  const auto read = [&] {
    StorageRequest* request = StorageRequest_Create();
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    EXPECT_TRUE(StorageRequest_IndexAdd(request, piece));
    StorageRequest_Alloc(request);
    const int code = Run(false, &local_, request);
    StorageRequest_Delete(&request);
    return code;
  };
  EXPECT_EQ(read(), 0);
  const std::string complete = out_ + "d/one";
  std::filesystem::rename(complete, complete + ".kelvopartial");
  EXPECT_EQ(read(), 0);
  std::filesystem::remove(complete + ".kelvopartial");
  EXPECT_EQ(read(), kWebGetErrorOS);
  std::filesystem::create_directory(complete);
  EXPECT_EQ(read(), kWebGetErrorOS);
}

TEST_F(FileStoragePeer, RunningProgramIsUpdated) {
  const std::string tree = dir_ / "program/";
  ASSERT_TRUE(test::RunCommand("mkdir -p '" + tree + "' && cp /bin/sleep '" + tree + "prog'"));
  const test::producer::Bundle first(tree, dir_ / "program-1/", "--piece-size 65536");
  test::ScopedMetaFile first_meta(&meta_.main());
  ASSERT_EQ(first_meta.LoadPath(first.meta()), 0);
  Install("bare", -1, first_meta.get(), &first);
  const auto pid = test::RunCommand("'" + out_ + "prog' 60 > /dev/null 2>&1 & echo $!");
  ASSERT_TRUE(pid.has_value());
  // The next version of the program while the old one runs (ETXTBSY).
  ASSERT_TRUE(test::RunCommand("printf 'next version' >> '" + tree + "prog'"));
  const test::producer::Bundle second(tree, dir_ / "program-2/", "--piece-size 65536");
  test::ScopedMetaFile second_meta(&meta_.main());
  ASSERT_EQ(second_meta.LoadPath(second.meta()), 0);
  Install("bare", -1, second_meta.get(), &second);
  EXPECT_TRUE(test::RunCommand("cmp '" + tree + "prog' '" + out_ + "prog'").has_value());
  EXPECT_TRUE(test::RunCommand("kill -0 " + *pid).has_value()) << "the running copy is left alone";
  test::RunCommand("kill " + *pid);
}

}  // namespace
