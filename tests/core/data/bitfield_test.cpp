/*
 * Pins down how BitField stores, counts, loads and combines bits, mostly on fields of 10 to 12
 * bits whose last byte is only partly used. Field() builds the samples by sizing first and then
 * setting bits. Many checks read the bytes or set_bit_count directly, since the stored count and
 * the clear pad bits must stay right through every change. Misuse of an index or a size is fatal
 * and is covered by the death tests.
 */
#include "core/data/bitfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/base64.h"

namespace {

using core::BitField;

std::string Base64Of(std::vector<uint8_t> bytes) { return core::Base64::Encode(bytes, SIZE_MAX); }

// The size has to come first, as setting a bit outside the field is fatal.
BitField Field(int bits, std::vector<int> set = {}) {
  BitField field;
  field.SetTotalBits(bits, true);
  for (int bit : set) field.Set(bit, true);
  return field;
}

TEST(BitFieldTest, StartsEmpty) {
  BitField field;
  EXPECT_TRUE(field.bytes.empty());
  EXPECT_EQ(field.bit_count, 0);
  EXPECT_EQ(field.set_bit_count, 0);
}

TEST(BitFieldTest, BitZeroIsTheHighBitOfTheFirstByte) {
  // Bit 9 is bit 1 of the second byte, counted from the top: 0x80 >> 1 = 0x40.
  BitField field = Field(16, {0, 9});
  EXPECT_EQ(field.bytes, (std::vector<uint8_t>{0x80, 0x40}));
  EXPECT_TRUE(field[0]);
  EXPECT_FALSE(field[1]);
  EXPECT_EQ(field.set_bit_count, 2);
}

TEST(BitFieldTest, SetTotalBitsClearsOnlyWhenAskedOrResized) {
  BitField field = Field(10, {3});
  EXPECT_TRUE(field.SetTotalBits(10, false));
  EXPECT_TRUE(field[3]);
  EXPECT_EQ(field.set_bit_count, 1);
  // Both 10 and 11 bits take two bytes, yet the change of size alone clears the field.
  EXPECT_TRUE(field.SetTotalBits(11, false));
  EXPECT_FALSE(field[3]);
  EXPECT_EQ(field.set_bit_count, 0);
  EXPECT_EQ(field.bytes.size(), 2u);
  field.Set(3, true);
  EXPECT_TRUE(field.SetTotalBits(11, true));
  EXPECT_FALSE(field[3]);
  // A negative size is refused and the old size stays.
  EXPECT_FALSE(field.SetTotalBits(-1, false));
  EXPECT_EQ(field.bit_count, 11);
}

TEST(BitFieldTest, SetKeepsTheCount) {
  BitField field = Field(8, {2});
  field.Set(2, true);
  EXPECT_EQ(field.set_bit_count, 1);
  field.Set(2, false);
  // Clearing a bit that is already clear must not take the count below zero.
  field.Set(2, false);
  EXPECT_EQ(field.set_bit_count, 0);
}

TEST(BitFieldTest, LoadsFromBase64) {
  // With 10 bits only the top two of the second byte count, mask 0xc0: 0xff becomes 0xc0, while
  // 0x01 and 0x02 become 0. Text that yields some bytes before a bad character still loads; text
  // that yields none returns false and leaves the field alone.
  const struct {
    const char* name;
    std::string text;
    bool result;
    std::vector<uint8_t> bytes;
    int set;
  } rows[] = {
      {"pad bits cleared", Base64Of({0xff, 0xff}), true, {0xff, 0xc0}, 10},
      {"longer input cut", Base64Of({0x80, 0x01, 0xff}), true, {0x80, 0x00}, 1},
      {"shorter input padded", Base64Of({0x0f}), true, {0x0f, 0x00}, 4},
      {"empty text clears", "", true, {0x00, 0x00}, 0},
      {"partial groups kept", Base64Of({0x01, 0x02, 0x03}) + "*", true, {0x01, 0x00}, 1},
      {"nothing decodable", "*bad", false, {0xaa, 0x80}, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts as 0xaa 0x80 with five bits set, so leftovers from before the load would show.
    BitField field = Field(10, {0, 2, 4, 6, 8});
    EXPECT_EQ(field.FromBase64String(row.text), row.result);
    EXPECT_EQ(field.bytes, row.bytes);
    EXPECT_EQ(field.set_bit_count, row.set);
    EXPECT_EQ(field.bit_count, 10);
  }
}

TEST(BitFieldTest, InvertKeepsPadBitsClear) {
  BitField field = Field(10, {0, 5, 9});
  // 0x84 0x40 inverts to 0x7b 0xbf, and masking the pad bits leaves 0x80. The count becomes 10 - 3
  // = 7.
  field.Invert();
  EXPECT_EQ(field.set_bit_count, 7);
  EXPECT_EQ(field.bytes, (std::vector<uint8_t>{0x7b, 0x80}));
}

TEST(BitFieldTest, IsRangeSet) {
  BitField field = Field(40);
  // Bits 3 to 36 are set, 34 in all, so neither end falls on a byte boundary.
  for (int bit = 3; bit < 37; ++bit) field.Set(bit, true);
  const struct {
    int first;
    int count;
    bool expected;
  } rows[] = {
      {3, 34, true},   {2, 34, false},  {3, 35, false}, {8, 16, true},   {5, 1, true},
      {0, 0, true},    {40, 1, true},   {36, 100, false}, {41, 1, false}, {100, 0, false},
      {-1, 5, false},  {10, -3, true},
  };
  // The end of a range is clipped to the field. A start equal to the size leaves nothing to test
  // and passes, as does a negative count, but a start beyond the size fails even with a count of
  // 0.
  for (const auto& row : rows) {
    EXPECT_EQ(field.IsRangeSet(row.first, row.count), row.expected) << row.first << " " << row.count;
  }
  BitField ten = Field(10, {5, 6, 7, 8, 9});
  EXPECT_TRUE(ten.IsRangeSet(5, 100));
  EXPECT_TRUE(ten.IsRangeSet(10, 1));
  EXPECT_FALSE(ten.IsRangeSet(11, 1));
}

TEST(BitFieldTest, UnionAndDifference) {
  BitField a = Field(12, {0, 1, 11});
  const BitField b = Field(12, {1, 2});
  BitField sum = a;
  sum += b;
  // Bit 1 is in both fields and counts once: 0, 1, 2 and 11.
  EXPECT_EQ(sum.set_bit_count, 4);
  EXPECT_TRUE(sum[2]);
  a -= b;
  // Bit 2 is set only in b, so taking it away changes nothing; 0 and 11 remain.
  EXPECT_EQ(a.set_bit_count, 2);
  EXPECT_FALSE(a[1]);
  EXPECT_TRUE(a[11]);
}

using BitFieldDeathTest = ::testing::Test;

TEST(BitFieldDeathTest, IndexOutsideTheFieldIsFatal) {
  BitField field = Field(10);
  EXPECT_DEATH(field.Set(10, true), "Bit outside boundary 10 >= 10");
  EXPECT_DEATH((void)field[-1], "Bit outside boundary -1 >= 10");
}

TEST(BitFieldDeathTest, CombiningDifferentSizesIsFatal) {
  // Both sizes occupy two bytes, so it is the bit counts that are compared.
  BitField a = Field(10);
  const BitField b = Field(11);
  EXPECT_DEATH(a += b, "Bit mismatch on combine \\(10 != 11\\)");
  EXPECT_DEATH(a -= b, "Bit mismatch on except \\(10 != 11\\)");
}

}  // namespace
