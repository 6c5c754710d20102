#include "base/storage/storage-inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/storage/storagerequest.h"
#include "tests/support/source_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int status = Z_OK;
  Bytes bytes;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ", " << outcome.bytes.size() << " bytes";
}

// The buffered road: a whole stream into `room` bytes.
Outcome OnePass(StorageInflaterKind kind, const Bytes& input, size_t room) {
  StorageInflater* inflater = StorageInflater_Create(kind);
  Outcome outcome;
  outcome.bytes.resize(room);
  size_t produced = 0;
  outcome.status = StorageInflater_InflateWhole(inflater, input.data(), input.size(), outcome.bytes.data(), room,
                                                &produced);
  outcome.bytes.resize(produced);
  EXPECT_EQ(StorageInflater_GetTotalOut(inflater), produced);
  StorageInflater_Delete(&inflater);
  return outcome;
}

// The streamed road: input in blocks, output through a block of
// `out_block` bytes, as a piece stream drives it; a stream that never ended
// is a buffer error.
Outcome Streamed(StorageInflaterKind kind, const Bytes& input, size_t in_block, size_t out_block) {
  StorageInflater* inflater = StorageInflater_Create(kind);
  Outcome outcome;
  Bytes out(out_block);
  int status = StorageInflater_Reset(inflater);
  for (size_t at = 0; status == Z_OK && at <= input.size(); at += in_block) {
    const uint8_t* in = input.data() + at;
    size_t in_length = std::min(in_block, input.size() - at);
    size_t produced = out_block;
    while ((in_length > 0 || produced == out_block) && status == Z_OK) {
      status = StorageInflater_Inflate(inflater, &in, &in_length, out.data(), out_block, &produced);
      outcome.bytes.insert(outcome.bytes.end(), out.begin(), out.begin() + long(produced));
    }
    if (status == Z_BUF_ERROR) status = Z_OK;  // more input is needed
    if (at == input.size()) break;
  }
  outcome.status = status == Z_OK ? Z_BUF_ERROR : status;
  StorageInflater_Delete(&inflater);
  return outcome;
}

Bytes Gzip(const Bytes& plain, int window_bits = 31) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, uLong(plain.size())) + 64);
  z.next_in = const_cast<uint8_t*>(plain.data());
  z.avail_in = uInt(plain.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Half random bytes, half text.
Bytes Content(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(length);
  const std::string text = "the piece of a version, as a piece server sends it ";
  for (size_t i = 0; i < length; ++i)
    bytes[i] = i < length / 2 ? uint8_t(generator()) : uint8_t(text[(i + seed) % text.size()]);
  return bytes;
}

// Streamed, a fault may come a few bytes apart: the same status, and bytes
// that agree as far as both came.
void ExpectSameStream(const Outcome& zlib, const Outcome& isal) {
  EXPECT_EQ(zlib.status, isal.status);
  if (zlib.status == Z_STREAM_END) {
    EXPECT_EQ(zlib.bytes, isal.bytes);
  } else {
    const size_t common = std::min(zlib.bytes.size(), isal.bytes.size());
    EXPECT_TRUE(std::equal(zlib.bytes.begin(), zlib.bytes.begin() + long(common), isal.bytes.begin()));
  }
}

// The ways the two roads drive an inflater, each compared between zlib
// and ISA-L: every way for `thorough`, else those of a piece's real road
// and small output.
void ExpectSame(const Bytes& input, const std::string& name, bool thorough = true) {
  SCOPED_TRACE(name);
  // The fuzz target's request holds 12288 bytes.
  std::vector<size_t> rooms = {1, 12288};
  std::vector<std::pair<size_t, size_t>> blocks = {{1021, 128 * 1024}, {61, 1000}};
  if (thorough) {
    rooms.insert(rooms.end(), {0, 4096, size_t(1) << 20});
    blocks.emplace_back(1, 4096);
  }
  for (const size_t room : rooms)
    EXPECT_EQ(OnePass(StorageInflaterKind::kZlib, input, room), OnePass(StorageInflaterKind::kIsal, input, room))
        << "one pass into " << room;
  for (const auto& [in_block, out_block] : blocks) {
    SCOPED_TRACE("streamed " + std::to_string(in_block) + " in, " + std::to_string(out_block) + " out");
    ExpectSameStream(Streamed(StorageInflaterKind::kZlib, input, in_block, out_block),
                     Streamed(StorageInflaterKind::kIsal, input, in_block, out_block));
  }
}

class StorageInflaterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!StorageInflater_Has(StorageInflaterKind::kIsal)) GTEST_SKIP() << "built without ISA-L";
  }
};

// The piece fuzz target's inputs (the first byte picks the storage's form,
// a piece header may follow), each also cut short and with bytes flipped.
TEST_F(StorageInflaterTest, AgreesWithZlibOnThePieceCorpus) {
  const std::filesystem::path corpus = TARNEX_SOURCE_DIR "/fuzz/corpus/piece";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty()) continue;
    Bytes piece(data.begin() + 1, data.end());
    if (piece.size() >= size_t(kPieceHeaderLength) && piece[0] == 0x6e && piece[1] == 0x2b && piece[2] == 0x3b &&
        piece[3] == 0x61)
      piece.erase(piece.begin(), piece.begin() + ((piece[5] & kStorageRequestFlagVCDiff) ? kPieceHeaderDeltaLength
                                                                                         : kPieceHeaderLength));
    const std::string name = entry.path().filename().string();
    ExpectSame(piece, name);
    for (const size_t cut : {size_t(1), size_t(2), size_t(10), piece.size() / 2, piece.size() - 4, piece.size() - 1})
      if (cut < piece.size())
        ExpectSame(Bytes(piece.begin(), piece.begin() + long(cut)), name + " cut at " + std::to_string(cut), false);
    std::mt19937 generator(uint32_t(piece.size()));
    for (int flip = 0; flip < 24 && !piece.empty(); ++flip) {
      Bytes flipped = piece;
      const size_t at = flip < 12 ? size_t(flip) % flipped.size() : generator() % flipped.size();
      flipped[at] ^= uint8_t(1u << (generator() % 8));
      ExpectSame(flipped, name + " bit flipped at " + std::to_string(at), false);
    }
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no corpus at " << corpus;
}

// Headers zlib reads with care and streams whose deflate data or trailer
// is wrong, made here from a good stream.
TEST_F(StorageInflaterTest, AgreesWithZlibOnHeadersAndTrailers) {
  const Bytes plain = Content(20000, 3);
  const Bytes good = Gzip(plain);
  ASSERT_EQ(OnePass(StorageInflaterKind::kIsal, good, 1 << 20), (Outcome{Z_STREAM_END, plain}));
  const Bytes body(good.begin() + 10, good.end());
  // A gzip header with FEXTRA, FNAME, FCOMMENT and FHCRC (`crc_delta`
  // spoils the header's check).
  auto headed = [&](uint8_t flags, int crc_delta) {
    Bytes header = {0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 0, 3};
    if (flags & 4) header.insert(header.end(), {3, 0, 'x', 'y', 'z'});
    if (flags & 8) header.insert(header.end(), {'n', 'a', 'm', 'e', 0});
    if (flags & 16) header.insert(header.end(), {'c', 0});
    if (flags & 2) {
      const uLong crc = crc32(0, header.data(), uInt(header.size())) + uLong(crc_delta);
      header.push_back(uint8_t(crc));
      header.push_back(uint8_t(crc >> 8));
    }
    header.insert(header.end(), body.begin(), body.end());
    return header;
  };
  Bytes method = good;
  method[2] = 7;
  Bytes data_check = good;
  data_check[good.size() - 6] ^= 1;
  Bytes length_check = good;
  length_check[good.size() - 2] ^= 1;
  Bytes trailing = good;
  trailing.insert(trailing.end(), {0x1f, 0x8b, 8, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e'});
  Bytes twice = good;
  twice.insert(twice.end(), good.begin(), good.end());
  Bytes bad_block = good;
  bad_block[10] |= 6;  // block type 3
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"plain gzip", good},
      {"every optional field", headed(2 | 4 | 8 | 16, 0)},
      {"header check wrong", headed(2 | 8, 1)},
      {"reserved flag", headed(0x20, 0)},
      {"method 7", method},
      {"data check wrong", data_check},
      {"length check wrong", length_check},
      {"bytes after the stream", trailing},
      {"two members", twice},
      {"reserved block type", bad_block},
      {"zlib framing", Gzip(plain, 15)},
      {"empty gzip", Gzip({})},
      {"empty input", {}},
      {"a lone magic byte", {0x1f}},
  };
  for (const auto& c : cases) ExpectSame(c.input, c.name);
  // Output room that ends exactly where the stream's bytes do.
  for (const size_t room : {plain.size() - 1, plain.size(), plain.size() + 1})
    EXPECT_EQ(OnePass(StorageInflaterKind::kZlib, good, room), OnePass(StorageInflaterKind::kIsal, good, room))
        << "room " << room;
}

// A piece-sized stream of each content, through both roads, gives the
// content back.
TEST_F(StorageInflaterTest, InflatesLargeStreamsAsZlibDoes) {
  for (const size_t length : {size_t(64) << 10, size_t(4) << 20}) {
    const Bytes plain = Content(length, uint32_t(length));
    const Bytes gz = Gzip(plain);
    EXPECT_EQ(Streamed(StorageInflaterKind::kIsal, gz, 128 * 1024, 128 * 1024), (Outcome{Z_STREAM_END, plain}));
    EXPECT_EQ(OnePass(StorageInflaterKind::kIsal, gz, length + 8192), (Outcome{Z_STREAM_END, plain}));
    EXPECT_EQ(OnePass(StorageInflaterKind::kZlib, gz, length + 8192), (Outcome{Z_STREAM_END, plain}));
  }
}

}  // namespace
