/*
 * Checks how a data store embedded in a file is read back, whether as plain text after a marker,
 * as a versioned binary record with a checksum, or through the trailer of a disk image. The
 * helpers build the record bytes and compress payloads; the fixture wraps them in an ELF section,
 * writes a real file and reads it through DataStore::Get. A rejected store and an absent one both
 * give an empty string, so the negative cases differ from a valid store in one respect at a time.
 */
#include "core/trust/data-store.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/crypto/hash.h"
#include "core/trust/executable.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes the low `size` bytes, highest first: 1025 in four bytes becomes 00 00 04 01.
void PutBig(std::string* out, uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out->push_back(char((value >> (i * 8)) & 0xff));
}

// A V2 store as the writing tooling makes it; `crc_fix` is added to the CRC.
std::string MakeV2(char version, uint16_t capacity, const std::string& payload, uint32_t length,
                   uint32_t uncompressed = 0, char filler = '\0', uint32_t crc_fix = 0) {
  // The header is magic, version, capacity, length and CRC, 16 bytes in all; version 3 puts the
  // uncompressed length before the CRC and has 20.
  std::string store = "QVRDS";
  store.push_back(version);
  PutBig(&store, capacity, 2);
  PutBig(&store, length, 4);
  if (version == '3') PutBig(&store, uncompressed, 4);
  std::string area = payload;
  // Capacity counts units of 1024 bytes, and the area always fills it whatever the payload's
  // length.
  area.resize(size_t(capacity) * 1024, filler);
  // The CRC covers its own field as four zero bytes, between the header before it and the area
  // after it.
  const std::string zeros(4, '\0');
  uint32_t crc = CRC_Update(0, reinterpret_cast<const uint8_t*>(store.data()), store.size());
  crc = CRC_Update(crc, reinterpret_cast<const uint8_t*>(zeros.data()), 4);
  crc = CRC_Update(crc, reinterpret_cast<const uint8_t*>(area.data()), area.size());
  PutBig(&store, crc + crc_fix, 4);
  return store + area;
}

// With window_bits 15 zlib writes its own wrapper, with 31 a gzip one. The single call must finish
// the stream, so the buffer has 64 bytes to spare for short texts.
std::string Deflate(const std::string& text, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class DataStoreTest : public ::testing::Test {
 protected:
  // The store read back from an ELF file whose data store section holds
  // `region`.
  std::string Read(const std::string& region, test::ElfOptions options = {}, const char* name = ".datastore") {
    const std::string path = dir_ / "file";
    EXPECT_TRUE(test::WriteFile(path, test::MakeElf({{".text", "code", true}, {name, region}}, options)));
    return core::DataStore::Get(path.c_str());
  }
  test::TempDir dir_;
};

TEST_F(DataStoreTest, VersionOneText) {
  // The explicit length 2 + 12 + 5 + 1 + 4 = 24 keeps the embedded NUL, where the text must end.
  EXPECT_EQ(Read(std::string("xxQVRDATASTOREhello\0rest", 24)), "hello");
  EXPECT_EQ(Read("QVRDATASTOREto the end"), "to the end");  // no NUL before the region ends
  // Text without a NUL is cut at 4096 bytes.
  EXPECT_EQ(Read("QVRDATASTORE" + std::string(5000, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(Read("no store here"), "");
  // Section names compare without regard to case, in every class and order.
  EXPECT_EQ(Read("QVRDATASTOREx", {}, ".DataStore"), "x");
  EXPECT_EQ(Read("QVRDATASTOREbe", {.wide = false, .big_endian = true}), "be");
  EXPECT_EQ(Read("QVRDATASTOREbe64", {.wide = true, .big_endian = true}), "be64");
}

TEST_F(DataStoreTest, VersionTwoFields) {
  EXPECT_EQ(Read("pad" + MakeV2('2', 1, "payload", 7)), "payload");
  EXPECT_EQ(Read(MakeV2('1', 1, "one", 3)), "one");
  EXPECT_EQ(Read(MakeV2('4', 1, "payload", 7)), "");
  EXPECT_EQ(Read(MakeV2('2', 1, "payload", 1025)), "");  // longer than the capacity
  EXPECT_EQ(Read(MakeV2('2', 1, "payload", 7, 0, '\0', 1)), "");  // CRC differs
  // The filler is covered by the CRC.
  std::string store = MakeV2('2', 1, "payload", 7, 0, 'f');
  EXPECT_EQ(Read(store), "payload");
  // Only the last filler byte changes; the payload stays intact.
  store[store.size() - 1] = 'g';
  EXPECT_EQ(Read(store), "");
  // A payload area that does not fit the region.
  EXPECT_EQ(Read(MakeV2('2', 2, "payload", 7).substr(0, 1500)), "");
}

TEST_F(DataStoreTest, VersionThreeInflates) {
  const std::string text = "compressed text compressed text compressed text";
  EXPECT_EQ(Read(MakeV2('3', 1, Deflate(text, 15), uint32_t(Deflate(text, 15).size()), uint32_t(text.size()))), text);
  EXPECT_EQ(Read(MakeV2('3', 1, Deflate(text, 31), uint32_t(Deflate(text, 31).size()), uint32_t(text.size()))), text);
  // Uncompressed length 0: the payload as it is, even when it is compressed.
  const std::string raw = Deflate(text, 15);
  EXPECT_EQ(Read(MakeV2('3', 1, raw, uint32_t(raw.size()), 0)), raw);
  // Length and CRC are right here, so the failure comes from inflating.
  EXPECT_EQ(Read(MakeV2('3', 1, "not zlib", 8, 100)), "");
}

TEST_F(DataStoreTest, DiskImageTrailerAndBase64) {
  std::string image = "image data QVRDATASTOREfrom the image";
  // "image data " is 11 bytes long, so the region starts at the marker.
  const uint32_t offset = 11, length = uint32_t(image.size() - 11);
  std::string trailer = "koly";
  trailer.resize(296, '\0');
  // Offset and length are 8-byte numbers, written as a zero high half and a low half.
  PutBig(&trailer, 0, 4);
  PutBig(&trailer, offset, 4);
  PutBig(&trailer, 0, 4);
  PutBig(&trailer, length, 4);
  trailer.resize(512, '\0');
  const std::string path = dir_ / "image.dmg";
  ASSERT_TRUE(test::WriteFile(path, image + trailer));
  EXPECT_EQ(core::DataStore::Get(path.c_str()), "from the image");
  EXPECT_EQ(Executable_GetFileDataStore(path.c_str()), "ZnJvbSB0aGUgaW1hZ2U=");
  EXPECT_EQ(core::DataStore::Get((dir_ / "missing").c_str()), "");
}

}  // namespace
