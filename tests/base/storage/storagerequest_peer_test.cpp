// Pieces from the producer through every decoding step, byte-exact.
#include "base/storage/storagerequest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/base/support/delta_piece.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/storage_fixture.h"
#include "core/web/webget-errors.h"
#include "tests/support/peer_command.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one request for the length of a scope, so a test that leaves early through a failed ASSERT
// still deletes it.
class ScopedRequest {
 public:
  ScopedRequest() : request_(StorageRequest_Create()) {}
  ~ScopedRequest() { StorageRequest_Delete(&request_); }
  StorageRequest* get() const { return request_; }

 private:
  StorageRequest* request_;
};

using test::storage::Content;
constexpr auto Fill = test::storage::SetContent;

// One set of producer options. With `hash_padding` 1 the digests cover the piece with its padding,
// with 0 the compact piece, and that decides which form a piece must be in before it is verified.
struct Layout {
  const char* padding;
  int align;
  const char* algorithm;
  int hash_padding;
};

// Each test calls Produce to turn the tree into a bundle and load its metafile, then Start to
// point a request at one piece, then fills the request and decodes or verifies it. Produce
// replaces both `bundle_` and `meta_`, so Piece and Start refer to the latest run.
class StorageRequestPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = dir_ / "tree/";
    test::producer::MakeTree(tree_, 1);
  }

  // The metafile of the tree and all its pieces in every form, in one
  // producer run.
  void Produce(const Layout& layout, int piece_size = 4096) {
    // The counter gives each run its own directory, bundle-1/ then bundle-2/, so a second run in
    // the same test does not write over the pieces of the first.
    bundle_ = test::producer::Bundle(tree_, dir_ / ("bundle-" + std::to_string(++produced_) + "/"),
                                     "--piece-size " + std::to_string(piece_size) + " --padding " + layout.padding +
                                         " --align " + std::to_string(layout.align) + " --algorithm " +
                                         layout.algorithm + " --hash-padding " + std::to_string(layout.hash_padding));
    ASSERT_TRUE(bundle_.ok());
    ASSERT_EQ(meta_.LoadPath(bundle_.meta()), 0);
  }

  // Piece `index` of the last bundle in `form` and `layout`.
  Bytes Piece(int index, const std::string& form, const std::string& layout = "padded") {
    return bundle_.Piece(index, form, layout);
  }

  // Reset comes first so that one request can serve many pieces in turn. The metafile and the
  // index are set before Alloc, which is the last step before content goes in.
  void Start(StorageRequest* request, int index) {
    StorageRequest_Reset(request);
    StorageRequest_SetMetaFileHandle(request, meta_.get());
    ASSERT_TRUE(StorageRequest_IndexAdd(request, index));
    StorageRequest_Alloc(request);
  }

  // Header, decryption, inflation and padding as a piece storage runs them;
  // with `as_body` the piece lands as a piece server's answer does.
  int Decode(StorageRequest* request, const Bytes& piece, const char* password = "secret", bool as_body = false) {
    if (as_body) {
      Land(request, piece);
    } else {
      Fill(request, piece);
    }
    // The result is not checked because a bare piece has no header. Its content then simply stays
    // as it is and counts as padded.
    StorageRequest_HeaderRemove(request);
    // Every form takes this step, encrypted or not, so it has to return 0 for content that needs
    // no decryption.
    if (int outcome = StorageRequest_AESDecrypt(request, 256, password, std::strlen(password))) return outcome;
    // The offset keeps inflation failures apart from the outcomes of the other steps: a status of
    // -5 comes back as 995.
    if (int status = StorageRequest_GZipInflate(request)) return 1000 + status;
    // The digest covers only one of the two layouts, so the content is brought into that one
    // whatever layout the piece arrived in.
    if (MetaFile_GetPieceList(meta_.get())->GetHashPadding()) {
      StorageRequest_PadInflate(request);
    } else {
      StorageRequest_PadDeflate(request);
    }
    return StorageRequest_Verify(request);
  }

  // `bytes` as the request's body, in blocks of uneven sizes (the first
  // shorter than a piece header), as its content.
  static void Land(StorageRequest* request, const Bytes& bytes, size_t first_block = 3) {
    StorageRequest_BodyBegin(request, 0);
    // `at` moves on by the old block size before `block` becomes 4093. A body of 4102 bytes is
    // written as 3, 4093 and 6 bytes, so a 6-byte header is split between the first two writes. An
    // empty body makes no write at all.
    for (size_t at = 0, block = first_block; at < bytes.size(); at += block, block = 4093) {
      StorageRequest_BodyWrite(request, bytes.data() + at, std::min(block, bytes.size() - at));
    }
    StorageRequest_BodyEnd(request);
    StorageRequest_SetContentLength(request, int32_t(bytes.size()));
  }

  // Declared first and so destroyed last, after the metafile and the bundle that were made inside
  // it.
  test::TempDir dir_;
  std::string tree_;
  test::ScopedMetaFile meta_;
  test::producer::Bundle bundle_;
  int produced_ = 0;
};

// Appends the data of each member to a string for its file, taking the pieces in index order. This
// works only if the members of a file follow each other without gap or overlap, which the offset
// check before each append enforces.
TEST_F(StorageRequestPeer, MembersRebuildEveryFile) {
  const Layout layouts[] = {{"none", 1, "SHA1", 1}, {"file", 512, "SHA256", 1}, {"regions", 512, "SHA1", 1},
                            {"regions", 512, "SHA256", 0}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(std::string(layout.padding) + " " + layout.algorithm);
    Produce(layout);
    const base::PieceList& pieces = *MetaFile_GetPieceList(meta_.get());
    const base::FileList& files = *MetaFile_GetFileList(meta_.get());
    std::map<std::string, std::string> rebuilt;
    std::map<std::string, int> seen;
    ScopedRequest request;
    for (int i = 0; i < pieces.GetCount(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i));
      Start(request.get(), i);
      const Bytes bare = Piece(i, "bare");
      Fill(request.get(), bare);
      // Without hashed padding the digest belongs to the compact piece, so the padded bytes filled
      // in here cannot be verified and the check is passed over.
      EXPECT_EQ(layout.hash_padding ? StorageRequest_Verify(request.get()) : 0, 0);
      int32_t data = 0;
      int32_t covered = 0;
      for (const StorageRequestMember& member : StorageRequest_MembersGet(request.get())) {
        // `covered` counts data and padding, `data` below only the file bytes. The two are
        // compared with different lengths after the loop.
        covered += member.length + member.padding_length;
        std::string& file = rebuilt[member.file->name];
        ASSERT_EQ(int64_t(file.size()), member.file_offset);
        // `padded_position` counts from the start of the piece, `file_offset` from the start of
        // the file.
        file.append(reinterpret_cast<const char*>(bare.data()) + member.padded_position, size_t(member.length));
        data += member.length;
        ++seen[member.file->name];
        // The padding of a member directly follows its data in the piece and has to be all zero.
        for (int32_t p = 0; p < member.padding_length; ++p)
          ASSERT_EQ(bare[size_t(member.padded_position + member.length + p)], 0);
      }
      // The members cover the piece exactly (the last one to the stream's
      // end); with regions, their data is the piece-length table's.
      const int32_t span = int32_t(std::min<int64_t>(pieces.GetPieceSize(), files.StreamLength() - pieces.GetStartOffset(i)));
      EXPECT_EQ(covered, span);
      if (MetaFile_IsPadded(meta_.get())) {
        // The table counts a short last piece as if it were full size, so the missing tail is
        // taken off: with a span of 1808 that is 4096 - 1808 = 2288. For a full piece nothing is
        // taken off.
        EXPECT_EQ(data, MetFile_GetUnpaddedPieceLength(meta_.get(), i) - (pieces.GetPieceSize() - span));
      }
    }
    for (const base::FileListMember& file : files.members) {
      SCOPED_TRACE(file.name);
      // Looking up a name that no member had inserts a count of 0, so a forgotten file fails here.
      EXPECT_GE(seen[file.name], 1) << "every file, empty ones too, has a member";
      // Symbolic links need a member like the other files, but their content is not compared with
      // the tree.
      if (!file.IsSymLink()) {
        EXPECT_EQ(rebuilt[file.name], test::ReadFile(tree_ + file.name));
      }
    }
  }
}

// Checks the digest in the metafile against an independent SHA-256, so that an error shared by the
// producer and the storage code would still show.
TEST_F(StorageRequestPeer, DigestsAgreeWithOpenssl) {
  Produce({"file", 512, "SHA256", 1}, 1 << 16);
  const std::string stream = dir_ / "stream";
  ASSERT_TRUE(test::WriteFile(stream, [&] {
    const Bytes bytes = Piece(0, "bare");
    return std::string(bytes.begin(), bytes.end());
  }()));
  // With -r openssl prints the digest before the file name, and cut keeps its 64 hex digits, which
  // are 32 bytes. The newline that cut writes stays in the output, hence the one added in the
  // comparison.
  const auto digest = test::RunCommand("openssl dgst -sha256 -r " + stream + " | cut -c1-64");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(MetaFile_GetPieceList(meta_.get())->GetDigestStringByIndex(0) + "\n", *digest);
}

TEST_F(StorageRequestPeer, EveryFormDecodesToThePiece) {
  const Layout layouts[] = {{"file", 512, "SHA1", 1}, {"regions", 512, "SHA256", 0}};
  for (const Layout& layout : layouts) {
    Produce(layout);
    const int count = MetaFile_GetPieceList(meta_.get())->GetCount();
    ScopedRequest request;
    for (const char* form : {"bare", "headed", "gzip", "zlib", "aes"}) {
      for (const char* piece_layout : {"padded", "compact"}) {
        // Without a header a piece is taken as padded.
        if (std::string(form) == "bare" && std::string(piece_layout) == "compact") continue;
        // Every third piece (0, 3, 6 and so on) is a sample that keeps the many combinations
        // affordable.
        for (int i = 0; i < count; i += 3) {
          for (const bool as_body : {false, true}) {
            SCOPED_TRACE(std::string(form) + " " + piece_layout + " piece " + std::to_string(i) +
                         (as_body ? " as a body" : ""));
            Start(request.get(), i);
            EXPECT_EQ(Decode(request.get(), Piece(i, form, piece_layout), "secret", as_body), 0);
            // The expected layout depends on what the digest covers, not on `piece_layout`: a
            // compact piece ends up padded when padding is hashed, and a padded one ends up
            // compact when it is not.
            EXPECT_EQ(Content(request.get()), Piece(i, "bare", layout.hash_padding ? "padded" : "compact"));
            // After decoding, only the flag for the padded layout may be left. Those for
            // compression and encryption must be gone.
            EXPECT_EQ(StorageRequest_GetFlags(request.get()), layout.hash_padding ? 1u : 0u);
          }
        }
      }
    }
  }
}

// A body that landed verifies only while nothing has changed its bytes
// since, past a plain header, and also when it is longer than the piece.
TEST_F(StorageRequestPeer, ABodyDigestStandsOnlyForUnchangedBytes) {
  Produce({"file", 512, "SHA1", 1});
  ScopedRequest request;
  const Bytes bare = Piece(1, "bare", "padded");
  const Bytes headed = Piece(1, "headed", "padded");
  // Lands the body in a freshly started request, removes a header if there is one, runs `after` to
  // tamper with the bytes, and only then verifies.
  const auto verify = [&](const Bytes& body, const std::function<void()>& after) {
    Start(request.get(), 1);
    Land(request.get(), body);
    StorageRequest_HeaderRemove(request.get());
    if (after) after();
    return StorageRequest_Verify(request.get());
  };
  // Returns the change as a function for `verify` to run later. `at` is captured by value because
  // the parameter no longer exists by then.
  const auto flip = [&](size_t at) {
    return [&, at] {
      // The byte is changed through a pointer and not through the body calls, so a digest taken
      // while the body landed no longer describes the buffer.
      uint8_t* bytes = StorageRequest_GetPointerAt(request.get(), 0);
      bytes[at] ^= 1;
      StorageRequest_ReleasePointer(request.get(), &bytes);
    };
  };
  Bytes damaged = bare;
  damaged[100] ^= 1;
  Bytes longer = bare;
  longer.push_back(0);
  EXPECT_EQ(verify(bare, nullptr), 0);
  EXPECT_EQ(verify(headed, nullptr), 0) << "past a plain header";
  EXPECT_EQ(verify(damaged, nullptr), kWebGetErrorHashFailure);
  EXPECT_EQ(verify(bare, flip(100)), kWebGetErrorHashFailure) << "a byte changed after the body";
  EXPECT_EQ(verify(headed, flip(100)), kWebGetErrorHashFailure) << "a byte changed after the header went";
  // The digest covers only the piece's own length, so the extra byte does not count.
  EXPECT_EQ(verify(longer, nullptr), 0) << "a body longer than the piece";
  // A body put again from its first byte, as after a pause.
  Start(request.get(), 1);
  // There is no Start between the three bodies, so each new body has to drop the digest state of
  // the one before. Otherwise the damaged or the partial body would spoil the last, good one.
  Land(request.get(), damaged);
  Land(request.get(), Bytes(bare.begin(), bare.begin() + 700));
  Land(request.get(), bare);
  EXPECT_EQ(StorageRequest_Verify(request.get()), 0);
}

TEST_F(StorageRequestPeer, DecryptionOutcomes) {
  Produce({"file", 512, "SHA1", 1});
  ScopedRequest request;
  const Bytes good = Piece(1, "aes-noverifier", "padded");
  Start(request.get(), 1);
  EXPECT_EQ(Decode(request.get(), good), 0) << "an empty verifier";

  const Bytes piece = Piece(1, "aes");
  Start(request.get(), 1);
  // A wrong password has its own outcome, distinct from damaged data, although both leave the
  // content undecodable.
  EXPECT_EQ(Decode(request.get(), piece, "wrong"), kAESDecryptWrongPassword);
  Bytes damaged = piece;
  damaged[6 + 100] ^= 1;  // a byte of the encrypted data
  Start(request.get(), 1);
  EXPECT_EQ(Decode(request.get(), damaged), kAESDecryptDamaged);
  // Offsets start with the 6 bytes of the piece header. In the container the verifier length is at
  // bytes 6 and 7, high byte first, and the verifier starts at 8. Being 32 bytes long here, it
  // puts the length of the first algorithm name at 8 + 32 = 40 and the name itself at 41. A high
  // byte of 0x10 makes the verifier length at least 4096.
  const struct {
    const char* why;
    size_t at;
    uint8_t value;
  } malformed[] = {
      {"verifier longer than 320", 6 + 6, 0x10},      // N high byte
      {"verifier not a multiple of 16", 6 + 7, 33},  // N low byte
      {"unknown first algorithm", 6 + 8 + 32 + 1, 'X'},
      {"first algorithm name runs past the end", 6 + 8 + 32, 0xff},
  };
  for (const auto& row : malformed) {
    SCOPED_TRACE(row.why);
    Bytes bytes = piece;
    bytes[row.at] = row.value;
    Start(request.get(), 1);
    EXPECT_EQ(Decode(request.get(), bytes), kAESDecryptMalformed);
  }
  // Cut inside the container: every field must lie in the content.
  for (size_t keep : {size_t(6 + 7), size_t(6 + 60), piece.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(keep));
    Start(request.get(), 1);
    EXPECT_EQ(Decode(request.get(), Bytes(piece.begin(), piece.begin() + long(keep))), kAESDecryptMalformed);
  }
}

TEST_F(StorageRequestPeer, InflationFailures) {
  Produce({"none", 1, "SHA1", 1});
  ScopedRequest request;
  Bytes gzip = Piece(0, "gzip");
  Start(request.get(), 0);
  // A gzip trailer is 8 bytes, so cutting 12 also removes the end of the compressed data. A result
  // above 990 shows that inflation failed, and not decryption or verification.
  EXPECT_GT(Decode(request.get(), Bytes(gzip.begin(), gzip.end() - 12)), 1000 - 10) << "cut short";
  Start(request.get(), 0);
  EXPECT_NE(Decode(request.get(), Bytes(gzip.begin(), gzip.end() - 12)), 0);
  // A stream that inflates past the allocated size.
  Bytes big(64 * 1024, 'x');
  // `length` starts as the worst-case size for the buffer, and compress then sets it to the bytes
  // really written. Only those are appended below.
  uLongf length = compressBound(uLong(big.size()));
  Bytes body(length);
  compress(body.data(), &length, big.data(), uLong(big.size()));
  // Four fixed bytes, then the flags as two bytes with the high one first. Flag 2 marks the
  // content as compressed.
  Bytes headed = {0x6e, 0x2b, 0x3b, 0x61, 0, 2};
  headed.insert(headed.end(), body.begin(), body.begin() + long(length));
  Start(request.get(), 0);
  Fill(request.get(), headed);
  ASSERT_TRUE(StorageRequest_HeaderRemove(request.get()));
  EXPECT_NE(StorageRequest_GZipInflate(request.get()), 0);
}

// A zero fill skipped because the buffer is known to be zero must never
// leave bytes of an earlier piece behind.
TEST_F(StorageRequestPeer, EveryAllocAndResetLeavesAZeroBuffer) {
  Produce({"none", 1, "SHA1", 1});
  ScopedRequest request;
  const auto zero = [&] {
    uint8_t* at = StorageRequest_GetPointerAt(request.get(), 0);
    const Bytes bytes(at, at + StorageRequest_AllocSize(request.get()));
    StorageRequest_ReleasePointer(request.get(), &at);
    return bytes == Bytes(bytes.size(), 0);
  };
  const auto scribble = [&] {
    uint8_t* at = StorageRequest_GetPointerAt(request.get(), 0);
    // A nonzero pattern over the whole allocation, so that any byte left uncleared shows up.
    std::memset(at, 0xa5, size_t(StorageRequest_AllocSize(request.get())));
    StorageRequest_ReleasePointer(request.get(), &at);
  };
  Start(request.get(), 0);
  EXPECT_TRUE(zero()) << "a fresh block";
  scribble();
  // Here Alloc runs again without a Reset, on a request that already has its buffer.
  StorageRequest_Alloc(request.get());
  EXPECT_TRUE(zero()) << "Alloc over written bytes";
  scribble();
  Start(request.get(), 0);
  EXPECT_TRUE(zero()) << "Reset, then Alloc";
  // A body is the whole content: only its own bytes are not zero, also
  // when it is put again shorter.
  scribble();
  Start(request.get(), 0);
  Land(request.get(), Bytes(100, 0x5a));
  // The second body overwrites only the first 40 bytes, so bytes 40 to 99 of the first one have to
  // be cleared as well.
  Land(request.get(), Bytes(40, 0x5a));
  uint8_t* at = StorageRequest_GetPointerAt(request.get(), 0);
  Bytes expected(size_t(StorageRequest_AllocSize(request.get())), 0);
  std::fill(expected.begin(), expected.begin() + 40, 0x5a);
  EXPECT_TRUE(Bytes(at, at + expected.size()) == expected) << "a body put again shorter";
  StorageRequest_ReleasePointer(request.get(), &at);
}

// A header is taken only if it lies wholly inside the content. Flag 4 adds five bytes to the plain
// six, so the row with 10 bytes is refused, while the one with 12 is taken and leaves the single
// byte 0xaa. Content whose header is refused counts as padded, flags 1.
TEST_F(StorageRequestPeer, HeaderOnlyWhenTheContentCoversIt) {
  Produce({"none", 1, "SHA1", 1});
  ScopedRequest request;
  const struct {
    Bytes bytes;
    bool taken;
    uint32_t flags;
  } rows[] = {
      {{0x6e, 0x2b, 0x3b, 0x61, 0, 2}, true, 2},
      {{0x6e, 0x2b, 0x3b, 0x61, 0}, false, 1},
      {{0x6e, 0x2b, 0x3b, 0x61, 0, 4, 0, 0, 0, 7}, false, 1},
      {{0x6e, 0x2b, 0x3b, 0x61, 0, 5, 0, 0, 0, 7, 3, 0xaa}, true, 5},
      {{0x6e, 0x2b, 0x3b, 0x62, 0, 2}, false, 1},
  };
  for (const auto& row : rows) {
    Start(request.get(), 0);
    Fill(request.get(), row.bytes);
    EXPECT_EQ(StorageRequest_HeaderRemove(request.get()), row.taken);
    EXPECT_EQ(StorageRequest_GetFlags(request.get()), row.flags);
    if (row.flags == 5) {
      EXPECT_EQ(Content(request.get()), Bytes{0xaa});
    }
  }
}

TEST_F(StorageRequestPeer, DeltaAgainstTheOldTree) {
  Produce({"file", 512, "SHA1", 1});
  // A copy, because the second Produce replaces `bundle_`, and the old pieces are still needed as
  // the delta's source.
  const test::producer::Bundle old_bundle = bundle_;
  test::ScopedMetaFile old_metafile(&meta_.main());
  ASSERT_EQ(old_metafile.LoadPath(old_bundle.meta()), 0);
  // The new version: the same tree with one byte changed in each file.
  tree_ = dir_ / "new/";
  test::producer::MakeTree(tree_, 9);
  Produce({"file", 512, "SHA1", 1});

  // The target is piece 5 of the new version, and its source is pieces 4 to 6 of the old one.
  const int index = 5;
  const int source_index = 4;
  const int source_count = 3;
  Bytes source;
  for (int i = 0; i < source_count; ++i) {
    const Bytes bytes = old_bundle.Piece(source_index + i, "bare", "compact");
    source.insert(source.end(), bytes.begin(), bytes.end());
  }
  const Bytes target = Piece(index, "bare", "compact");
  test::vcdiff::Window window;
  ASSERT_TRUE(test::delta::Window(dir_, source, target, {}, &window));
  const Bytes piece = test::delta::Piece(source_index, source_count, window.bytes);
  ScopedRequest request;
  Start(request.get(), index);
  Fill(request.get(), piece);
  ASSERT_TRUE(StorageRequest_HeaderRemove(request.get()));
  // Starting at -1 makes an output that was never set fail the comparisons below.
  int32_t got_index = -1, got_count = -1;
  ASSERT_TRUE(StorageRequest_VCDiffLoad(request.get(), &got_index, &got_count));
  EXPECT_EQ(got_index, source_index);
  EXPECT_EQ(got_count, source_count);

  // The delta source: the old pieces, padded as stored, in the compact layout.
  StorageRequest_InitDeltaRequestHandle(request.get());
  StorageRequest* sources = StorageRequest_GetDeltaRequestHandle(request.get());
  // The sources belong to the old version, so they need its metafile and not the one the request
  // itself uses.
  StorageRequest_SetMetaFileHandle(sources, old_metafile.get());
  // All three indexes are added before the single Alloc, so that one request holds the pieces end
  // to end.
  for (int i = 0; i < source_count; ++i) ASSERT_TRUE(StorageRequest_IndexAdd(sources, source_index + i));
  StorageRequest_Alloc(sources);
  Bytes padded;
  for (int i = 0; i < source_count; ++i) {
    const Bytes bytes = old_bundle.Piece(source_index + i, "bare");
    padded.insert(padded.end(), bytes.begin(), bytes.end());
  }
  Fill(sources, padded);
  StorageRequest_PadDeflate(sources);
  EXPECT_EQ(Content(sources), source);
  // xdelta3 addresses its source segment; the windows a publisher writes
  // start theirs at the first source piece, so the segment is moved there.
  ASSERT_LE(window.source_position + window.source_size, source.size());
  // For a segment at position 100 with 5000 bytes, bytes 100 to 5099 of the source move to the
  // start of the content.
  Fill(sources, Bytes(source.begin() + long(window.source_position),
                      source.begin() + long(window.source_position + window.source_size)));

  // The request reads its source through the delta handle, so that one has to be filled before
  // this call.
  ASSERT_TRUE(StorageRequest_VCDiffInflate(request.get()));
  EXPECT_EQ(Content(request.get()), target);
  // Inflation yields the compact piece, but this layout hashes the padding, so it has to be put
  // back before Verify.
  StorageRequest_PadInflate(request.get());
  EXPECT_EQ(StorageRequest_Verify(request.get()), 0);
  EXPECT_EQ(Content(request.get()), Piece(index, "bare"));
}

}  // namespace
