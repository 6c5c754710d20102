/*
 * Signed integers of any size, held as a sign and a magnitude of 32-bit words, least significant
 * first. Operations get room from Grow, write words and finish with SetUsed, which keeps values
 * normalized: the top used word is non-zero, words above it are zero, and zero has no negative
 * sign. Comparison, bit counting and the in-place operations depend on that form. Where a result
 * cannot be built in place, it is made in a local number and moved out with Swap or reduced into
 * the target. Modular functions end in ModuloMagnitude, and the limb converters serve the
 * Montgomery code.
 */
#include "core/crypto/bigint.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/core.h"
#include "core/runtime/memory.h"
#include "core/crypto/bigint-internal.h"
#include "core/text/str.h"

namespace {

constexpr int kGrowthWords = 64;
// Attempts BigInt_ModuloRandom makes before it gives up on a non-zero result.
constexpr int kRandomDraws = 16;

void Check(const BigInt* x) { CHECK_RECORD(x, kBigIntTag); }

// Makes room for n words; new words are zero. The old array is wiped before
// it is freed so that no copy of a secret stays in the heap.
void Grow(BigInt* x, int n) {
  if (n <= x->capacity) return;
  // Rounds up to a multiple of 64 words: 65 words get room for 128. Capacity does not shrink
  // again.
  const int capacity = (n + kGrowthWords - 1) / kGrowthWords * kGrowthWords;
  uint32_t* words = static_cast<uint32_t*>(MEMORY_ALLOC(size_t(capacity) * 4, kMemoryZeroFill));
  if (x->words != nullptr) {
    std::memcpy(words, x->words, size_t(x->used) * 4);
    explicit_bzero(x->words, size_t(x->capacity) * 4);
    MEMORY_FREE(x->words);
  }
  x->words = words;
  x->capacity = capacity;
}

// Sets the used count to n words already written, zeroing the words the
// value no longer covers, and drops leading zero words.
void SetUsed(BigInt* x, int n) {
  // Needs the old used count to find stale words. Going from 5 words to 3 clears words 3 and 4; if
  // word 2 is zero as well, the count ends at 2.
  for (int i = n; i < x->used; i++) x->words[i] = 0;
  while (n > 0 && x->words[n - 1] == 0) n--;
  x->used = n;
  if (n == 0) x->negative = false;
}

// Moves a finished result out of a temporary without copying. The target's former words go to the
// temporary, whose destructor wipes them.
void Swap(BigInt* a, BigInt* b) {
  std::swap(a->words, b->words);
  std::swap(a->capacity, b->capacity);
  std::swap(a->used, b->used);
  std::swap(a->negative, b->negative);
}

// Reading zero past the end lets loops run over operands of different lengths.
uint32_t Word(const BigInt* x, int i) { return i < x->used ? x->words[i] : 0; }

// By used count first, then from the top word: the sign of the result is
// what callers read.
int CompareMagnitude(const BigInt* a, const BigInt* b) {
  // Valid because values carry no leading zero words. The answer may be any difference of counts,
  // not just 1 or -1.
  if (a->used != b->used) return a->used - b->used;
  for (int i = a->used - 1; i >= 0; i--)
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
  return 0;
}

// t = |a| + |b|.
void AddMagnitude(BigInt* t, const BigInt* a, const BigInt* b) {
  const int n = std::max(a->used, b->used);
  // Grow may replace t's array. Since a and b are read through their structs, the loop still finds
  // the right words when t is one of them.
  Grow(t, n + 1);
  uint64_t carry = 0;
  for (int i = 0; i < n; i++) {
    carry += uint64_t(Word(a, i)) + Word(b, i);
    t->words[i] = uint32_t(carry);
    carry >>= 32;
  }
  t->words[n] = uint32_t(carry);
  SetUsed(t, n + 1);
}

// t = |a| - |b| for |a| >= |b|.
void SubtractMagnitude(BigInt* t, const BigInt* a, const BigInt* b) {
  const int n = a->used;
  Grow(t, n);
  int64_t borrow = 0;
  for (int i = 0; i < n; i++) {
    // A negative difference wraps to its 32-bit value and borrows one from the next word: 0 - 1
    // stores FFFFFFFF with borrow 1.
    int64_t d = int64_t(a->words[i]) - Word(b, i) - borrow;
    borrow = d < 0;
    t->words[i] = uint32_t(d);
  }
  SetUsed(t, n);
}

// Works in place: each word is read before the same word of r is written,
// so r may be a or b.
void AddSigned(BigInt* r, const BigInt* a, const BigInt* b, bool b_negative) {
  // Saved first because r may be a, and SetUsed can clear its sign.
  const bool a_negative = a->negative;
  bool negative;
  if (a_negative == b_negative) {
    AddMagnitude(r, a, b);
    negative = a_negative;
  } else if (CompareMagnitude(a, b) >= 0) {
    SubtractMagnitude(r, a, b);
    // The larger magnitude gives the sign: 5 + (-7) takes the other branch, computes 7 - 5 = 2 and
    // makes it negative.
    negative = a_negative;
  } else {
    SubtractMagnitude(r, b, a);
    negative = b_negative;
  }
  r->negative = negative && r->used > 0;
}

// t = |a| * |b| (schoolbook on words).
void MultiplyMagnitude(BigInt* t, const BigInt* a, const BigInt* b) {
  const int n = a->used + b->used;
  Grow(t, n);
  if (n == 0) return SetUsed(t, 0);
  // Clears the target before the operands are read, so t must be a different number from a and b.
  std::memset(t->words, 0, size_t(std::max(n, t->used)) * 4);
  for (int i = 0; i < a->used; i++) {
    uint64_t carry = 0;
    const uint64_t ai = a->words[i];
    for (int j = 0; j < b->used; j++) {
      // Cannot overflow: the largest product plus two full words is exactly 2^64 - 1.
      carry += ai * b->words[j] + t->words[i + j];
      t->words[i + j] = uint32_t(carry);
      carry >>= 32;
    }
    t->words[i + b->used] = uint32_t(carry);
  }
  t->used = n;
  SetUsed(t, n);
}

// r = |a| mod |m| for a non-zero m: long division on 32-bit digits, the
// quotient digits estimated from the top two digits and corrected.
void ModuloMagnitude(BigInt* r, const BigInt* a, const BigInt* m) {
  // Also guarantees for the code below that a has at least as many words as m.
  if (CompareMagnitude(a, m) < 0) {
    BigInt_Copy(r, a);
    r->negative = false;
    return;
  }
  BigInt t;
  const int n = m->used;
  if (n == 1) {
    uint64_t rest = 0;
    // The rest is below the divisor word, so shifting it up by 32 bits still fits in 64.
    for (int i = a->used - 1; i >= 0; i--) rest = ((rest << 32) | a->words[i]) % m->words[0];
    Grow(&t, 1);
    t.words[0] = uint32_t(rest);
    t.used = 1;
    SetUsed(&t, 1);
    Swap(r, &t);
    return;
  }
  // Shifts the divisor until its top bit is set, which keeps the digit estimates close to the true
  // quotient. A top word of 1 gives shift 31. The dividend is shifted equally, so the remainder
  // comes out scaled by the same factor.
  const int shift = __builtin_clz(m->words[n - 1]);
  BigInt v, u;
  BigInt_ShiftLeft(&v, m, shift);
  BigInt_ShiftLeft(&u, a, shift);
  v.negative = u.negative = false;
  const int un_count = a->used + 1;
  // One word above the dividend is needed for the first step. The pointer is taken after Grow
  // because Grow may move the array.
  Grow(&u, un_count);
  uint32_t* un = u.words;
  const uint32_t* vn = v.words;
  for (int j = un_count - n - 1; j >= 0; j--) {
    const uint64_t top = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = top / vn[n - 1];
    uint64_t rhat = top % vn[n - 1];
    // Lowers the estimate while it exceeds one digit or the divisor's second word shows it is too
    // large. Once rhat passes 32 bits the test can no longer hold.
    while (qhat >> 32 || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      qhat--;
      rhat += vn[n - 1];
      if (rhat >> 32) break;
    }
    int64_t k = 0;
    int64_t s = 0;
    for (int i = 0; i < n; i++) {
      const uint64_t p = qhat * vn[i];
      s = int64_t(un[i + j]) - k - int64_t(p & 0xffffffffu);
      un[i + j] = uint32_t(s);
      // k carries both the high half of the product and the borrow into the next word.
      k = int64_t(p >> 32) - (s >> 32);
    }
    s = int64_t(un[j + n]) - k;
    un[j + n] = uint32_t(s);
    // The estimate was still one too large, so the divisor is added back once; the carry out
    // cancels the negative top word.
    if (s < 0) {
      uint64_t carry = 0;
      for (int i = 0; i < n; i++) {
        carry += uint64_t(un[i + j]) + vn[i];
        un[i + j] = uint32_t(carry);
        carry >>= 32;
      }
      un[j + n] = uint32_t(un[j + n] + carry);
    }
  }
  u.used = un_count;
  for (int i = n; i < un_count; i++) un[i] = 0;
  SetUsed(&u, n);
  // Undoes the scaling. The quotient digits were not kept, since only the remainder is wanted.
  BigInt_ShiftRight(&t, &u, shift);
  Swap(r, &t);
}

}  // namespace

// Wipes the whole capacity, not just the used words, before freeing.
BigInt::~BigInt() {
  if (words == nullptr) return;
  explicit_bzero(words, size_t(capacity) * 4);
  MEMORY_FREE(words);
}

bool BigInt_Reset(BigInt* x) {
  Check(x);
  // Keeps the array for reuse but clears all of it, which the imports rely on when they OR bits
  // in.
  if (x->words != nullptr) std::memset(x->words, 0, size_t(x->capacity) * 4);
  x->used = 0;
  x->negative = false;
  return true;
}

bool BigInt_SetWord(BigInt* x, uint32_t word) {
  BigInt_Reset(x);
  Grow(x, 1);
  x->words[0] = word;
  // Zero is stored as no used words, not as one zero word.
  x->used = word != 0;
  return true;
}

bool BigInt_Copy(BigInt* dst, const BigInt* src) {
  Check(dst);
  Check(src);
  if (dst == src) return true;
  Grow(dst, src->used);
  const int old_used = dst->used;
  if (src->used > 0) std::memcpy(dst->words, src->words, size_t(src->used) * 4);
  // Clears what is left of a longer old value, so the words above the used count stay zero.
  for (int i = src->used; i < old_used; i++) dst->words[i] = 0;
  dst->used = src->used;
  dst->negative = src->negative;
  return true;
}

bool BigInt_IsZero(const BigInt* x) {
  Check(x);
  return x->used == 0;
}

bool BigInt_Equal(const BigInt* a, const BigInt* b) {
  Check(a);
  Check(b);
  // Signs take no part: 5 and -5 compare equal here.
  return a->used == b->used && (a->used == 0 || std::memcmp(a->words, b->words, size_t(a->used) * 4) == 0);
}

int BigInt_Compare(const BigInt* a, const BigInt* b) {
  Check(a);
  Check(b);
  CHECK_ASSERT(!a->negative && !b->negative, "Arguments for comparison must not be negative!");
  return CompareMagnitude(a, b);
}

int BigInt_GetSign(const BigInt* x) {
  Check(x);
  return x->used == 0 ? 0 : x->negative ? -1 : 1;
}

bool BigInt_IsBitSet(const BigInt* x, int n) {
  Check(x);
  // Positions outside the number read as 0, which lets the exponent windows reach past the top
  // bit.
  if (n < 0 || n / 32 >= x->used) return false;
  return (x->words[n / 32] >> (n % 32)) & 1;
}

int BigInt_BitCount(const BigInt* x) {
  Check(x);
  if (x->used == 0) return 0;
  // The top used word is non-zero, so the leading-zero count is defined. Two words with a top word
  // of 1 give 32 + 1 = 33 bits.
  return (x->used - 1) * 32 + (32 - __builtin_clz(x->words[x->used - 1]));
}

int BigInt_ByteCount(const BigInt* x) { return (BigInt_BitCount(x) + 7) / 8; }

bool BigInt_Add(BigInt* r, const BigInt* a, const BigInt* b) {
  Check(r);
  Check(a);
  Check(b);
  AddSigned(r, a, b, b->negative);
  return true;
}

bool BigInt_Subtract(BigInt* r, const BigInt* a, const BigInt* b) {
  Check(r);
  Check(a);
  Check(b);
  // Adds b with its sign turned round; a zero b stays non-negative.
  AddSigned(r, a, b, !b->negative && b->used > 0);
  return true;
}

bool BigInt_ShiftLeft(BigInt* r, const BigInt* a, int n) {
  Check(r);
  Check(a);
  CHECK_ASSERT(n >= 0, "Shift must not be negative!");
  BigInt t;
  // A shift by 36 moves one whole word and 4 bits.
  const int word_shift = n / 32, bit_shift = n % 32;
  const int count = a->used + word_shift + 1;
  Grow(&t, count);
  for (int i = a->used - 1; i >= 0; i--) {
    const uint64_t w = uint64_t(a->words[i]) << bit_shift;
    // Going from the top word down, the high part joins a word that the previous step already
    // stored, while the low part starts a new one. The 64-bit value makes a bit shift of 0 work
    // without a special case.
    t.words[i + word_shift + 1] |= uint32_t(w >> 32);
    t.words[i + word_shift] = uint32_t(w);
  }
  t.used = count;
  t.negative = a->negative;
  SetUsed(&t, count);
  Swap(r, &t);
  return true;
}

bool BigInt_ShiftRight(BigInt* r, const BigInt* a, int n) {
  Check(r);
  Check(a);
  CHECK_ASSERT(n >= 0, "Shift must not be negative!");
  // In place, from the lowest word up: each word reads only words at or
  // above its own index.
  const int word_shift = n / 32, bit_shift = n % 32;
  const int count = a->used - word_shift;
  // All words are shifted out, so the result is zero.
  if (count <= 0) return BigInt_Reset(r);
  // Saved before the reset and SetUsed can clear it. The shift works on the magnitude, so -5
  // shifted by 1 gives -2.
  const bool negative = a->negative;
  if (r != a) BigInt_Reset(r);
  Grow(r, count);
  for (int i = 0; i < count; i++) {
    const uint64_t w = uint64_t(Word(a, i + word_shift)) | (uint64_t(Word(a, i + word_shift + 1)) << 32);
    r->words[i] = uint32_t(w >> bit_shift);
  }
  SetUsed(r, count);
  r->negative = negative && r->used > 0;
  return true;
}

bool BigInt_Modulo(BigInt* r, const BigInt* a, const BigInt* m) {
  Check(r);
  Check(a);
  Check(m);
  const BigInt* d = m;
  CHECK_ASSERT(!BigInt_IsZero(d), "Modulo must not be zero!");
  CHECK_ASSERT(!m->negative, "Argument must be zero or positive!");
  CHECK_ASSERT(!a->negative, "Argument must be zero or positive!");
  ModuloMagnitude(r, a, m);
  return true;
}

bool BigInt_ModuloMultiply(BigInt* r, const BigInt* a, const BigInt* b, const BigInt* m) {
  Check(r);
  Check(a);
  Check(b);
  BigInt t;
  MultiplyMagnitude(&t, a, b);
  // A negative product stops at the assertion in BigInt_Modulo, so the factors need equal signs
  // unless one is zero.
  t.negative = (a->negative != b->negative) && t.used > 0;
  return BigInt_Modulo(r, &t, m);
}

bool BigInt_ModuloSquare(BigInt* r, const BigInt* a, const BigInt* m) { return BigInt_ModuloMultiply(r, a, a, m); }

bool BigInt_ModuloInverse(BigInt* r, const BigInt* a, const BigInt* m) {
  Check(r);
  const BigInt* argument = a;
  CHECK_ASSERT(!BigInt_IsZero(argument), "Argument must not be zero!");
  // Binary extended Euclid. Throughout, a * x1 equals u and a * x2 equals v modulo m, so when u
  // and v meet at 1, x1 is the inverse. This needs an odd m that shares no factor with a. For a =
  // 3, m = 7: v goes 7, 4, 1 with x2 = 6, then 5; u goes 3, 2, 1 with x1 = 3, then 5; and 3 * 5 =
  // 15 is 1 modulo 7.
  BigInt u, v, x1, x2;
  BigInt_Modulo(&u, a, m);
  // A multiple of m has no inverse; r is left as zero.
  if (BigInt_IsZero(&u)) return BigInt_Reset(r);
  BigInt_Copy(&v, m);
  BigInt_SetWord(&x1, 1);
  BigInt_SetWord(&x2, 0);
  // Halves a value and its coefficient modulo m (m added first when odd).
  auto halve = [m](BigInt* value, BigInt* coefficient) {
    while (!BigInt_IsBitSet(value, 0)) {
      BigInt_ShiftRight(value, value, 1);
      // Adding the odd m makes the coefficient even without changing it modulo m, so the halving
      // is exact.
      if (BigInt_IsBitSet(coefficient, 0)) BigInt_Add(coefficient, coefficient, m);
      BigInt_ShiftRight(coefficient, coefficient, 1);
    }
  };
  // larger -= smaller and x_larger -= x_smaller (mod m).
  auto reduce = [m](BigInt* larger, const BigInt* smaller, BigInt* x_larger, const BigInt* x_smaller) {
    BigInt_Subtract(larger, larger, smaller);
    // Keeps the coefficient from going negative, which BigInt_Compare would refuse.
    if (BigInt_Compare(x_larger, x_smaller) < 0) BigInt_Add(x_larger, x_larger, m);
    BigInt_Subtract(x_larger, x_larger, x_smaller);
  };
  halve(&u, &x1);
  halve(&v, &x2);
  // Both values are odd here, so their difference is even and gets halved. It is also non-zero, as
  // halve would not end on zero.
  while (!BigInt_Equal(&u, &v)) {
    if (BigInt_Compare(&u, &v) > 0) {
      reduce(&u, &v, &x1, &x2);
      halve(&u, &x1);
    } else {
      reduce(&v, &u, &x2, &x1);
      halve(&v, &x2);
    }
  }
  BigInt_Modulo(r, &x1, m);
  return true;
}

bool BigInt_ModuloRandom(BigInt* r, const BigInt* m) {
  Check(r);
  Check(m);
  BigInt draw;
  // Two words more than m has, 64 extra bits, make the bias left by the reduction negligible.
  const int count = m->used + 2;
  for (int attempt = 0; attempt < kRandomDraws; attempt++) {
    Grow(&draw, count);
    Memory_CryptFill(reinterpret_cast<uint8_t*>(draw.words), size_t(count) * 4);
    draw.used = count;
    SetUsed(&draw, count);
    BigInt_Modulo(r, &draw, m);
    // Zero is drawn again, so a true answer means r lies between 1 and m - 1. A modulus of 1 uses
    // up the draws and gives false.
    if (!BigInt_IsZero(r)) return true;
  }
  return false;
}

bool BigInt_ImportBinary(BigInt* x, const uint8_t* bytes, int n) {
  Check(x);
  CHECK_POINTER(bytes);
  BigInt_Reset(x);
  if (n <= 0) return true;
  const int count = (n + 3) / 4;
  Grow(x, count);
  for (int i = 0; i < n; i++) {
    // Bytes come most significant first. With n = 5 the first byte lands at bit 32, the bottom of
    // word 1.
    const int bit = (n - 1 - i) * 8;
    x->words[bit / 32] |= uint32_t(bytes[i]) << (bit % 32);
  }
  x->used = count;
  SetUsed(x, count);
  return true;
}

bool BigInt_ExportBinary(const BigInt* x, uint8_t* buffer, int capacity, int* written) {
  CHECK_POINTER(written);
  // Zero takes no bytes, so a null buffer is accepted for it. The sign is not written.
  const int count = BigInt_ByteCount(x);
  *written = 0;
  if (count > capacity) return false;
  if (count > 0) CHECK_POINTER(buffer);
  for (int i = 0; i < count; i++) {
    const int bit = (count - 1 - i) * 8;
    buffer[i] = uint8_t(x->words[bit / 32] >> (bit % 32));
  }
  *written = count;
  return true;
}

bool BigInt_ExportBinaryFixedSize(const BigInt* x, uint8_t* buffer, int size) {
  const int count = BigInt_ByteCount(x);
  if (count > size) return false;
  CHECK_POINTER(buffer);
  // Pads on the left: a 3-byte value in an 8-byte field gets 5 zero bytes first.
  std::memset(buffer, 0, size_t(size - count));
  int written = 0;
  return BigInt_ExportBinary(x, buffer + (size - count), count, &written);
}

bool BigInt_ImportHex(BigInt* x, const char* text) {
  Check(x);
  CHECK_POINTER(text);
  // Empty text is refused before x is touched.
  if (*text == '\0') return false;
  BigInt_Reset(x);
  bool negative = false;
  if (*text == '-') {
    negative = true;
    text++;
  }
  size_t digits = 0;
  while (String_HexDigitValue(text[digits]) >= 0) digits++;
  // Digits are counted up to the first character that is not hexadecimal, and the rest is ignored.
  // Eight digits fill a word; a lone "-" gives zero.
  const int count = int((digits + 7) / 8);
  Grow(x, count);
  for (size_t i = 0; i < digits; i++) {
    const size_t bit = (digits - 1 - i) * 4;
    x->words[bit / 32] |= uint32_t(String_HexDigitValue(text[i])) << (bit % 32);
  }
  x->used = count;
  SetUsed(x, count);
  x->negative = negative && x->used > 0;
  return true;
}

std::string BigInt_ExportHex(const BigInt* x) {
  static const char kDigits[] = "0123456789ABCDEF";
  const int count = BigInt_ByteCount(x);
  // Two digits per byte, so the length is even: hexadecimal 123 becomes "0123". Zero gives empty
  // text, and the sign is left out.
  std::string text(size_t(count) * 2, '0');
  for (int i = 0; i < count; i++) {
    const int bit = (count - 1 - i) * 8;
    const uint8_t b = uint8_t(x->words[bit / 32] >> (bit % 32));
    text[size_t(i) * 2] = kDigits[b >> 4];
    text[size_t(i) * 2 + 1] = kDigits[b & 15];
  }
  return text;
}

void core::impl::BigIntToLimbs(const BigInt* x, Limb* out, int n) {
  // Word supplies zeros past the top, so an odd word count or a short value fills the remaining
  // limbs correctly.
  for (int i = 0; i < n; i++) out[i] = uint64_t(Word(x, 2 * i)) | (uint64_t(Word(x, 2 * i + 1)) << 32);
}

void core::impl::BigIntFromLimbs(BigInt* x, const Limb* limbs, int n) {
  Check(x);
  BigInt_Reset(x);
  Grow(x, 2 * n);
  for (int i = 0; i < n; i++) {
    x->words[2 * i] = uint32_t(limbs[i]);
    x->words[2 * i + 1] = uint32_t(limbs[i] >> 32);
  }
  x->used = 2 * n;
  // Drops leading zero words, as the limbs may hold a value much shorter than n.
  SetUsed(x, 2 * n);
}
