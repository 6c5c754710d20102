/*
 * Compares BigInt arithmetic with OpenSSL's BIGNUM on random operands and adds hand-checked edge
 * cases. Operands are imported from hex and copied to the OpenSSL side by ToBN, and both results
 * are reduced to one text form before they are compared. When a test alters a BigInt operand, its
 * BIGNUM twin must get the same operation. The generators have fixed seeds, so operands repeat
 * from run to run until a draw is added, removed or moved.
 */
#include "core/crypto/bigint.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using BN = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BN MakeBN() { return BN(BN_new(), BN_free); }

// BigInt_ExportHex gives no sign and an empty string for zero, so zero is spelled out and the sign
// set separately. BN_hex2bn allocates the number because bn is null, and the returned pointer owns
// it.
BN ToBN(const BigInt& x) {
  BIGNUM* bn = nullptr;
  const std::string hex = BigInt_ExportHex(&x);
  BN_hex2bn(&bn, hex.empty() ? "0" : hex.c_str());
  BN_set_negative(bn, x.negative);
  return BN(bn, BN_free);
}

// BN_bn2hex allocates its string, so the text is copied before OPENSSL_free releases it.
std::string Hex(const BIGNUM* bn) {
  char* hex = BN_bn2hex(bn);
  std::string text = hex;
  OPENSSL_free(hex);
  return text;
}

// Shortens the whole bytes of the export: 0100 becomes 100. The last digit is kept so that zero
// does not vanish. The sign comes from the flag alone, so a zero marked negative prints as -0 and
// fails against 0.
std::string Hex(const BigInt& x) {
  std::string text = BigInt_ExportHex(&x);
  if (text.empty()) text = "0";
  while (text.size() > 1 && text[0] == '0') text.erase(0, 1);
  return (x.negative ? "-" : "") + text;
}

// The minus has to come off first, or it would hide the zeros behind it: -0F becomes 0F, then F,
// then -F.
std::string CanonicalHex(const BIGNUM* bn) {
  std::string text = Hex(bn);
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  while (text.size() > 1 && text[0] == '0') text.erase(0, 1);
  return (negative ? "-" : "") + text;
}

// A random operand of `words` 32-bit words, the top one non-zero.
void RandomOperand(BigInt* x, std::mt19937& generator, int words, bool allow_negative) {
  // Words go in most significant first, eight digits each, so the padding keeps every word in its
  // place. Raising a first word of 0 to 1 makes the operand as long as asked.
  std::string hex;
  for (int i = 0; i < words; i++) {
    char digits[9];
    uint32_t w = generator();
    if (i == 0 && w == 0) w = 1;
    snprintf(digits, sizeof digits, "%08X", w);
    hex += digits;
  }
  if (allow_negative && (generator() & 1)) hex = "-" + hex;
  ASSERT_TRUE(BigInt_ImportHex(x, hex.c_str()));
}

// Lengths in 32-bit words; 63, 64 and 65 are 2016, 2048 and 2080 bits. The tests pair each length
// with each, so short operands also meet long ones.
constexpr int kWordCounts[] = {1, 2, 3, 7, 63, 64, 65};

TEST(BigInt, SignedAddSubtractShiftAgainstOpenSSL) {
  std::mt19937 generator(7);
  BN_CTX* bn_ctx = BN_CTX_new();
  for (int wa : kWordCounts)
    for (int wb : kWordCounts) {
      BigInt a, b, r;
      RandomOperand(&a, generator, wa, true);
      RandomOperand(&b, generator, wb, true);
      BN ba = ToBN(a), bb = ToBN(b), br = MakeBN();
      BigInt_Add(&r, &a, &b);
      BN_add(br.get(), ba.get(), bb.get());
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << wa << "+" << wb;
      BigInt_Subtract(&r, &a, &b);
      BN_sub(br.get(), ba.get(), bb.get());
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << wa << "-" << wb;
      // From 0 to 99 bits: no shift, shifts within a word, and shifts past three whole words.
      const int shift = int(generator() % 100);
      BigInt_ShiftLeft(&r, &a, shift);
      BN_lshift(br.get(), ba.get(), shift);
      EXPECT_EQ(Hex(r), CanonicalHex(br.get()));
      BigInt_ShiftRight(&r, &b, shift);
      BN_rshift(br.get(), bb.get(), shift);
      // Up to 99 bits can push a short operand out completely. The result must then be a plain 0,
      // even if the operand was negative.
      if (!BN_is_zero(br.get())) {
        EXPECT_EQ(Hex(r), CanonicalHex(br.get()));
      } else {
        EXPECT_EQ(Hex(r), "0");
      }
      // Aliased operands: the result in the second operand, and in the first.
      BigInt_Copy(&r, &b);
      // r holds b and is operand and result at once, so a word of b overwritten before it is read
      // would spoil the difference. bb still has the original value.
      BigInt_Subtract(&r, &a, &r);
      BN_sub(br.get(), ba.get(), bb.get());
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << "r = a - r";
      BigInt_Copy(&r, &a);
      BigInt_ShiftRight(&r, &r, shift);
      BN_rshift(br.get(), ba.get(), shift);
      EXPECT_EQ(Hex(r), BN_is_zero(br.get()) ? "0" : CanonicalHex(br.get())) << "r >>= shift";
      BigInt_Copy(&r, &a);
      // Both operands and the result are one object; the subtraction that follows must leave zero
      // without the negative flag.
      BigInt_Add(&r, &r, &r);
      BN_add(br.get(), ba.get(), ba.get());
      EXPECT_EQ(Hex(r), CanonicalHex(br.get()));
      BigInt_Subtract(&r, &r, &r);
      EXPECT_EQ(BigInt_GetSign(&r), 0);
      EXPECT_FALSE(r.negative);
    }
  BN_CTX_free(bn_ctx);
}

TEST(BigInt, ModularArithmeticAgainstOpenSSL) {
  std::mt19937 generator(11);
  BN_CTX* bn_ctx = BN_CTX_new();
  for (int wa : kWordCounts)
    for (int wm : kWordCounts) {
      BigInt a, b, m, r;
      // No signs here: a negative modulus stops the process, as the death test shows.
      RandomOperand(&a, generator, wa, false);
      RandomOperand(&b, generator, wa, false);
      RandomOperand(&m, generator, wm, false);
      BN ba = ToBN(a), bb = ToBN(b), bm = ToBN(m), br = MakeBN();
      BigInt_Modulo(&r, &a, &m);
      BN_nnmod(br.get(), ba.get(), bm.get(), bn_ctx);
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << wa << " mod " << wm;
      BigInt_ModuloMultiply(&r, &a, &b, &m);
      BN_mod_mul(br.get(), ba.get(), bb.get(), bm.get(), bn_ctx);
      EXPECT_EQ(Hex(r), CanonicalHex(br.get()));
      BigInt_Copy(&r, &a);
      BigInt_ModuloSquare(&r, &r, &m);
      BN_mod_sqr(br.get(), ba.get(), bm.get(), bn_ctx);
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << "aliased square";
      // A Montgomery modulus must be odd. Adding an odd a to an even m does that, as in 6 + 3 = 9;
      // with an even a the sum stays even and the pair is skipped.
      if (!BigInt_IsBitSet(&m, 0)) {
        BigInt_Add(&m, &m, &a);
        BN_add(bm.get(), bm.get(), ba.get());
      }
      if (!BigInt_IsBitSet(&m, 0)) continue;
      // Leaves out the modulus 1, the one odd value with fewer than two bits.
      if (BigInt_BitCount(&m) < 2) continue;
      BN_mod_inverse(br.get(), ba.get(), bm.get(), bn_ctx);
      if (BN_is_zero(br.get()) == 0 && BN_gcd(br.get(), ba.get(), bm.get(), bn_ctx) && BN_is_one(br.get())) {
        // An inverse exists only if the gcd is 1. BN_gcd has written that gcd into br, so the
        // inverse is computed once more.
        BN_mod_inverse(br.get(), ba.get(), bm.get(), bn_ctx);
        BigInt_ModuloInverse(&r, &a, &m);
        EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << "inverse " << wa << " " << wm;
      }
      // The context is tied to the value of m, so it is created after m has been made odd.
      Montgomery* context = BigInt_MontgomeryCreate(&m);
      BigInt_MontgomeryPower(&r, &a, &b, context);
      BN_mod_exp(br.get(), ba.get(), bb.get(), bm.get(), bn_ctx);
      EXPECT_EQ(Hex(r), CanonicalHex(br.get())) << "power " << wa << " " << wm;
      EXPECT_EQ(BigInt_MontgomeryGetModuloByteCount(context), BigInt_ByteCount(&m));
      BigInt_MontgomeryDelete(&context);
      EXPECT_EQ(context, nullptr);
    }
  BN_CTX_free(bn_ctx);
}

// Returns x so that an import can stand inside another call's arguments. The import's result is
// dropped, so the text must be valid hex.
BigInt* Hexed(BigInt* x, const char* hex) {
  BigInt_ImportHex(x, hex);
  return x;
}

TEST(BigInt, PowerEdgeCases) {
  struct Case {
    // An exponent of 0 gives 1, and the base may reach or exceed the modulus: 7^1 mod 3 is 1, and
    // 497^2 mod 497 is 0.
    const char *base, *exponent, *modulus, *result;
  } cases[] = {
      {"4", "D", "1F1", "1BD"},  // 4^13 mod 497 = 445
      {"4", "0", "1F1", "1"},
      {"5", "0", "3", "1"},
      {"2", "2", "3", "1"},
      {"0", "5", "3", "0"},
      {"7", "1", "3", "1"},
      {"1F1", "2", "1F1", "0"},  // base equal to the modulus
  };
  for (const Case& c : cases) {
    BigInt base, exponent, modulus, r;
    Montgomery* context = BigInt_MontgomeryCreate(Hexed(&modulus, c.modulus));
    BigInt_MontgomeryPower(&r, Hexed(&base, c.base), Hexed(&exponent, c.exponent), context);
    EXPECT_EQ(Hex(r), c.result) << c.base << "^" << c.exponent << " mod " << c.modulus;
    BigInt_MontgomeryDelete(&context);
  }
}

TEST(BigInt, ImportExport) {
  BigInt x;
  const uint8_t one[] = {0, 0, 1};
  BigInt_ImportBinary(&x, one, 3);
  EXPECT_EQ(x.used, 1);
  EXPECT_EQ(Hex(x), "1");
  BigInt_ImportBinary(&x, one, 0);
  EXPECT_TRUE(BigInt_IsZero(&x));

  uint8_t out[8] = {0xAA};
  int written = -1;
  EXPECT_TRUE(BigInt_ExportBinary(&x, out, 8, &written));
  // Zero exports as no bytes and still succeeds. 8000 takes two, as a plain magnitude; the ASN.1
  // encoder puts a 00 in front of the same number. A buffer that is too small sets written to 0.
  EXPECT_EQ(written, 0);
  BigInt_ImportHex(&x, "8000");
  EXPECT_TRUE(BigInt_ExportBinary(&x, out, 8, &written));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_FALSE(BigInt_ExportBinary(&x, out, 1, &written));
  EXPECT_EQ(written, 0);

  BigInt_ImportHex(&x, "0102");
  uint8_t fixed[4];
  EXPECT_TRUE(BigInt_ExportBinaryFixedSize(&x, fixed, 4));
  EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + 4), (std::vector<uint8_t>{0, 0, 1, 2}));
  EXPECT_FALSE(BigInt_ExportBinaryFixedSize(&x, fixed, 1));

  struct HexCase {
    // Reading stops at the first character that is not a hex digit, so 1fz9 is 1F. Text without
    // digits still succeeds with 0, and a lone minus leaves no negative zero; the empty string is
    // refused.
    const char* text;
    bool ok;
    const char* value;
  } hex_cases[] = {{"-1F", true, "-1F"}, {"1fz9", true, "1F"}, {"", false, "0"}, {"zz", true, "0"}, {"-", true, "0"}};
  for (const HexCase& c : hex_cases) {
    // A leftover 5 would show that an accepted text had not replaced the old value.
    BigInt_SetWord(&x, 5);
    EXPECT_EQ(BigInt_ImportHex(&x, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(Hex(x), c.value) << c.text;
    }
  }
  BigInt_SetWord(&x, 255);
  EXPECT_EQ(BigInt_ExportHex(&x), "FF");
  BigInt_SetWord(&x, 256);
  EXPECT_EQ(BigInt_ExportHex(&x), "0100");
  BigInt_SetWord(&x, 0);
  EXPECT_EQ(BigInt_ExportHex(&x), "");
}

TEST(BigInt, CompareEqualAndBits) {
  BigInt a, b, big;
  // 2^32 against 2^32 - 1: the smallest number of two words and the largest of one.
  BigInt_ImportHex(&a, "100000000");
  BigInt_ImportHex(&b, "FFFFFFFF");
  EXPECT_GT(BigInt_Compare(&a, &b), 0);
  EXPECT_LT(BigInt_Compare(&b, &a), 0);
  // Same value, different storage.
  BigInt_ImportHex(&big, std::string(1000, '0').append("FFFFFFFF").c_str());
  EXPECT_TRUE(BigInt_Equal(&big, &b));
  EXPECT_EQ(BigInt_Compare(&big, &b), 0);
  // 2^32 has bit 32 as its only set bit, hence 33 bits, rounded up to 5 bytes. Bit positions below
  // 0 or past the top word read as false.
  EXPECT_EQ(BigInt_BitCount(&a), 33);
  EXPECT_EQ(BigInt_ByteCount(&a), 5);
  EXPECT_TRUE(BigInt_IsBitSet(&a, 32));
  EXPECT_FALSE(BigInt_IsBitSet(&a, 31));
  EXPECT_FALSE(BigInt_IsBitSet(&a, -1));
  EXPECT_FALSE(BigInt_IsBitSet(&a, 64));

  BigInt r, one, three;
  BigInt_SetWord(&one, 1);
  BigInt_ShiftRight(&r, &one, 1);
  EXPECT_TRUE(BigInt_IsZero(&r));
  BigInt_ImportHex(&three, "-3");
  BigInt_ShiftLeft(&r, &three, 2);
  EXPECT_EQ(Hex(r), "-C");

  BigInt ten, seven, x;
  BigInt_SetWord(&ten, 10);
  BigInt_SetWord(&seven, 7);
  BigInt_SetWord(&x, 3);
  BigInt_Modulo(&r, &ten, &x);
  EXPECT_EQ(Hex(r), "1");
  BigInt_Modulo(&r, &x, &ten);
  EXPECT_EQ(Hex(r), "3");
  // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3 modulo 7.
  BigInt_ModuloInverse(&r, &x, &seven);
  EXPECT_EQ(Hex(r), "5");
  BigInt_Reset(&a);
  BigInt_Modulo(&r, &a, &seven);
  EXPECT_TRUE(BigInt_IsZero(&r));
  EXPECT_EQ(a.used, 0);
  // Walks the whole capacity, since used is already 0 and would hide old digits left in the words.
  for (int i = 0; i < a.capacity; i++) ASSERT_EQ(a.words[i], 0u) << "reset zeroes the words";
}

TEST(BigInt, RandomBelowBound) {
  BigInt m, r, one;
  BigInt_ImportHex(&m, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  for (int i = 0; i < 50; i++) {
    // Draws lie from 1 to m - 1. For a bound of 1 no such number exists, and the call returns
    // false.
    ASSERT_TRUE(BigInt_ModuloRandom(&r, &m));
    EXPECT_FALSE(BigInt_IsZero(&r));
    EXPECT_LT(BigInt_Compare(&r, &m), 0);
  }
  BigInt_SetWord(&one, 1);
  EXPECT_FALSE(BigInt_ModuloRandom(&r, &one));
}

TEST(BigIntDeathTest, PreconditionsStop) {
  BigInt a, negative, zero, even;
  BigInt_SetWord(&a, 5);
  BigInt_ImportHex(&negative, "-5");
  BigInt_SetWord(&even, 4);
  // The statements run in a child process, so a keeps its 5 although it is also the result
  // argument. zero is left unassigned, as a new BigInt has the value 0.
  EXPECT_DEATH(BigInt_Compare(&a, &negative),
               "Assertion failed \\(!a->negative && !b->negative\\) Arguments for comparison must not be negative!");
  EXPECT_DEATH(BigInt_Modulo(&a, &a, &zero), "Assertion failed \\(!BigInt_IsZero\\(d\\)\\) Modulo must not be zero!");
  EXPECT_DEATH(BigInt_Modulo(&a, &a, &negative), "Assertion failed \\(!m->negative\\) Argument must be zero or positive!");
  EXPECT_DEATH(BigInt_ModuloInverse(&a, &zero, &a),
               "Assertion failed \\(!BigInt_IsZero\\(argument\\)\\) Argument must not be zero!");
  EXPECT_DEATH(BigInt_MontgomeryCreate(&even), "Montgomery modulus must be odd");
  EXPECT_DEATH(BigInt_Reset(nullptr), "Pointer is NULL");
  uint32_t other[8] = {0x1234};
  EXPECT_DEATH(BigInt_Reset(reinterpret_cast<BigInt*>(other)),
               "Class mismatch pointer \\(0x.*: expected 0x1ca4d8e2 but was 0x00001234\\)");
}

}  // namespace
