// Modular exponentiation in Montgomery form. The context works on whole
// 64-bit limbs (R = 2^(64n)) and keeps R^2 mod m, so that entering Montgomery
// form is one product and no step of the exponentiation divides.
#include <strings.h>

#include <cstring>
#include <new>

#include "core/core.h"
#include "core/crypto/bigint-internal.h"
#include "core/crypto/bigint.h"

using core::impl::Limb;

namespace {

// Marks a live context; Check tests it before the fields are used.
constexpr uint32_t kMontgomeryTag = 0xd64069cf;
// Exponents above this many bits use a fixed window of 4 bits.
constexpr int kWindowThreshold = 64;
constexpr int kWindowBits = 4;

// Limb arrays of one exponentiation, wiped when freed (they hold powers of
// private values during signing).
class Limbs {
 public:
  explicit Limbs(int count)
      : count_(count), data_(static_cast<Limb*>(MEMORY_ALLOC(size_t(count) * sizeof(Limb), kMemoryZeroFill))) {}
  // explicit_bzero is used because a plain memset just before a free may be optimised away.
  ~Limbs() {
    explicit_bzero(data_, size_t(count_) * sizeof(Limb));
    MEMORY_FREE(data_);
  }
  // A copy would share the array and free it twice.
  Limbs(const Limbs&) = delete;
  Limbs& operator=(const Limbs&) = delete;
  Limb* get() { return data_; }

 private:
  int count_;
  Limb* data_;
};

}  // namespace

struct Montgomery {
  uint32_t tag;
  int32_t limbs;
  Limb m_inverse;  // -m^-1 mod 2^64
  BigInt m;
  Limb* modulus;  // m in limbs
  Limb* rr;       // R^2 mod m in limbs
};

namespace {

const Montgomery* Check(const Montgomery* context) {
  CHECK_RECORD(context, kMontgomeryTag);
  return context;
}

// Reads the four bits from top_bit down as a number from 0 to 15. Positions above the exponent's
// top bit read as 0, so the leading window may be only partly filled.
int ExponentWindow(const BigInt* exponent, int top_bit) {
  int value = 0;
  for (int b = top_bit; b > top_bit - kWindowBits; b--) value = (value << 1) | BigInt_IsBitSet(exponent, b);
  return value;
}

// r = v - m when the n-limb value v (with `top` above it) is at least m, else
// v; v < 2m.
void ReduceOnce(Limb* r, const Limb* v, Limb top, const Limb* m, int n) {
  using Wide = unsigned __int128;
  // A non-zero top means v is at least 2^(64n) and so above m, with no comparison needed.
  bool subtract = top != 0;
  if (!subtract) {
    // Stays true when no limb differs, so v equal to m becomes 0 rather than m.
    subtract = true;
    for (int j = n - 1; j >= 0; j--) {
      if (v[j] != m[j]) {
        subtract = v[j] > m[j];
        break;
      }
    }
  }
  if (subtract) {
    Limb borrow = 0;
    for (int j = 0; j < n; j++) {
      const Wide d = Wide(v[j]) - m[j] - borrow;
      r[j] = Limb(d);
      // A negative difference wraps and fills the upper half with ones, so its lowest bit is the
      // borrow. A last borrow left over cancels against top.
      borrow = Limb(d >> 64) & 1;
    }
  } else {
    std::memmove(r, v, size_t(n) * sizeof(Limb));
  }
}

}  // namespace

Limb core::impl::MontgomeryLimbInverse(Limb m0) {
  Limb inverse = m0;  // right in the low 3 bits for odd m0
  // Newton's step doubles the number of correct low bits: 3, 6, 12, 24, 48, 96. Five rounds
  // therefore cover all 64.
  for (int i = 0; i < 5; i++) inverse *= 2 - m0 * inverse;
  return Limb(0) - inverse;
}

void core::impl::MontgomeryMultiply(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inverse, int n,
                                    Limb* t) {
  using Wide = unsigned __int128;
  // The running sum lives in t and r is written at the very end, which is what allows r to alias a
  // or b. The scratch must not overlap the inputs.
  std::memset(t, 0, size_t(n + 2) * sizeof(Limb));
  for (int i = 0; i < n; i++) {
    Limb carry = 0;
    const Limb bi = b[i];
    for (int j = 0; j < n; j++) {
      const Wide s = Wide(a[j]) * bi + t[j] + carry;
      t[j] = Limb(s);
      carry = Limb(s >> 64);
    }
    Wide s = Wide(t[n]) + carry;
    t[n] = Limb(s);
    t[n + 1] = Limb(s >> 64);
    // q makes t + q * m divisible by 2^64. The low limb becomes zero, so only its carry is kept,
    // and storing the others one place lower performs the division.
    const Limb q = t[0] * m_inverse;
    s = Wide(q) * m[0] + t[0];
    carry = Limb(s >> 64);
    for (int j = 1; j < n; j++) {
      s = Wide(q) * m[j] + t[j] + carry;
      t[j - 1] = Limb(s);
      carry = Limb(s >> 64);
    }
    s = Wide(t[n]) + carry;
    t[n - 1] = Limb(s);
    t[n] = t[n + 1] + Limb(s >> 64);
  }
  // The sum is below 2m after the last round, so one conditional subtraction is enough.
  ReduceOnce(r, t, t[n], m, n);
}

void core::impl::MontgomerySquare(Limb* r, const Limb* a, const Limb* m, Limb m_inverse, int n, Limb* t) {
  using Wide = unsigned __int128;
  std::memset(t, 0, size_t(2 * n + 1) * sizeof(Limb));
  // The products below the diagonal once, then doubled, then the squares.
  for (int i = 0; i < n; i++) {
    // Row i adds a[i] * a[j] for j > i. With n = 3 that is a0a1, a0a2 and a1a2, three products in
    // place of six.
    Limb carry = 0;
    for (int j = i + 1; j < n; j++) {
      const Wide s = Wide(a[i]) * a[j] + t[i + j] + carry;
      t[i + j] = Limb(s);
      carry = Limb(s >> 64);
    }
    // No earlier row reached this limb, so the carry is stored rather than added.
    t[i + n] = carry;
  }
  // Doubling loses no bit off the top, because twice the cross products is at most a * a, which
  // fits in 2n limbs.
  Limb shifted = 0;
  for (int k = 0; k < 2 * n; k++) {
    const Limb v = t[k];
    t[k] = (v << 1) | shifted;
    shifted = v >> 63;
  }
  Limb carry = 0;
  for (int i = 0; i < n; i++) {
    Wide s = Wide(a[i]) * a[i] + t[2 * i] + carry;
    t[2 * i] = Limb(s);
    s = Wide(t[2 * i + 1]) + Limb(s >> 64);
    t[2 * i + 1] = Limb(s);
    carry = Limb(s >> 64);
  }
  // Montgomery reduction of the 2n-limb square.
  Limb extra = 0;
  for (int i = 0; i < n; i++) {
    // Each round clears t[i] by adding a multiple of m. The carry out of t[i + n] waits in extra
    // for the next round, which adds it one limb higher.
    const Limb q = t[i] * m_inverse;
    Limb c = 0;
    for (int j = 0; j < n; j++) {
      const Wide s = Wide(q) * m[j] + t[i + j] + c;
      t[i + j] = Limb(s);
      c = Limb(s >> 64);
    }
    const Wide s = Wide(t[i + n]) + c + extra;
    t[i + n] = Limb(s);
    extra = Limb(s >> 64);
  }
  // The low n limbs are now zero, so the upper half is the square divided by R, with extra above
  // it.
  ReduceOnce(r, t + n, extra, m, n);
}

Montgomery* BigInt_MontgomeryCreate(const BigInt* m) {
  CHECK_RECORD(m, kBigIntTag);
  // An even modulus has no inverse modulo 2^64, so the reduction could not work.
  CHECK_ASSERT(!m->negative && BigInt_IsBitSet(m, 0) && BigInt_BitCount(m) >= 2,
               "Montgomery modulus must be odd and above 1!");
  // Two 32-bit words make one limb, rounded up: 5 words need 3 limbs.
  const int n = (m->used + 1) / 2;
  CHECK_ASSERT(n <= core::impl::kMaxLimbs, "Montgomery modulus too large!");
  void* block = MEMORY_ALLOC(sizeof(Montgomery), kMemoryZeroFill);
  // Placement new constructs the BigInt member in the raw block; the delete function runs the
  // destructor by hand to match.
  Montgomery* context = new (block) Montgomery{kMontgomeryTag, n, 0, {}, nullptr, nullptr};
  BigInt_Copy(&context->m, m);
  context->modulus = static_cast<Limb*>(MEMORY_ALLOC(size_t(n) * sizeof(Limb), kMemoryZeroFill));
  context->rr = static_cast<Limb*>(MEMORY_ALLOC(size_t(n) * sizeof(Limb), kMemoryZeroFill));
  core::impl::BigIntToLimbs(m, context->modulus, n);
  context->m_inverse = core::impl::MontgomeryLimbInverse(context->modulus[0]);
  BigInt rr;
  BigInt_SetWord(&rr, 1);
  // R^2 is 2^(128n): for a 2048-bit modulus n is 32 and the shift is 4096 bits.
  BigInt_ShiftLeft(&rr, &rr, 128 * n);
  BigInt_Modulo(&rr, &rr, m);
  core::impl::BigIntToLimbs(&rr, context->rr, n);
  return context;
}

void BigInt_MontgomeryDelete(Montgomery** context) {
  CHECK_POINTER(context);
  if (*context == nullptr) return;
  Montgomery* self = const_cast<Montgomery*>(Check(*context));
  MEMORY_FREE(self->modulus);
  MEMORY_FREE(self->rr);
  // Runs the destructor of the BigInt inside, which wipes and frees its words, before the block
  // itself goes.
  self->~Montgomery();
  MEMORY_FREE(self);
  *context = nullptr;
}

int BigInt_MontgomeryGetModuloByteCount(const Montgomery* context) { return BigInt_ByteCount(&Check(context)->m); }

const BigInt* BigInt_MontgomeryGetModulo(const Montgomery* context) { return &Check(context)->m; }

// r is written in the last step, after base and exponent have been read, so it may be the same
// number as either of them.
bool BigInt_MontgomeryPower(BigInt* r, const BigInt* base, const BigInt* exponent, const Montgomery* context) {
  Check(context);
  CHECK_RECORD(r, kBigIntTag);
  CHECK_RECORD(exponent, kBigIntTag);
  CHECK_ASSERT(!exponent->negative, "Argument must be zero or positive!");
  const int n = context->limbs;
  const Limb* m = context->modulus;
  const Limb minv = context->m_inverse;
  // 2n + 1 limbs satisfy the square and also the n + 2 of the multiply, since n is at least 1.
  Limbs scratch(2 * n + 1), x(n), acc(n), one(n);
  one.get()[0] = 1;
  CHECK_RECORD(base, kBigIntTag);
  CHECK_ASSERT(!base->negative, "Argument must be zero or positive!");
  // The multiply needs operands below m, so a larger base is reduced first.
  if (BigInt_Compare(base, &context->m) < 0) {
    core::impl::BigIntToLimbs(base, x.get(), n);
  } else {
    BigInt reduced;
    BigInt_Modulo(&reduced, base, &context->m);
    core::impl::BigIntToLimbs(&reduced, x.get(), n);
  }
  // x * R^2 / R gives x * R, the Montgomery form. The next line turns 1 into R mod m the same way,
  // so a zero exponent ends with 1.
  core::impl::MontgomeryMultiply(x.get(), x.get(), context->rr, m, minv, n, scratch.get());
  core::impl::MontgomeryMultiply(acc.get(), one.get(), context->rr, m, minv, n, scratch.get());
  const int bits = BigInt_BitCount(exponent);
  if (bits <= kWindowThreshold) {
    // Square and multiply from the top bit. Exponent 5 is 101: x, then x^2, then x^4 * x = x^5.
    for (int b = bits - 1; b >= 0; b--) {
      core::impl::MontgomerySquare(acc.get(), acc.get(), m, minv, n, scratch.get());
      if (BigInt_IsBitSet(exponent, b))
        core::impl::MontgomeryMultiply(acc.get(), acc.get(), x.get(), m, minv, n, scratch.get());
    }
  } else {
    // table[i] = x^i in Montgomery form.
    constexpr int kTable = 1 << kWindowBits;
    Limbs table(kTable * n);
    // Entry 0 is 1 in Montgomery form, and each later entry is the one before it times x.
    std::memcpy(table.get(), acc.get(), size_t(n) * sizeof(Limb));
    for (int i = 1; i < kTable; i++)
      core::impl::MontgomeryMultiply(table.get() + i * n, table.get() + (i - 1) * n, x.get(), m, minv, n,
                                     scratch.get());
    // Rounds up: 65 bits need 17 windows, the top one holding a single exponent bit.
    const int windows = (bits + kWindowBits - 1) / kWindowBits;
    for (int w = windows - 1; w >= 0; w--) {
      for (int s = 0; s < kWindowBits; s++)
        core::impl::MontgomerySquare(acc.get(), acc.get(), m, minv, n, scratch.get());
      const int digit = ExponentWindow(exponent, w * kWindowBits + kWindowBits - 1);
      // A zero digit stands for a factor of 1, so the product is skipped.
      if (digit != 0)
        core::impl::MontgomeryMultiply(acc.get(), acc.get(), table.get() + digit * n, m, minv, n, scratch.get());
    }
  }
  // Multiplying by a plain 1 divides by R once more, which leaves Montgomery form.
  core::impl::MontgomeryMultiply(acc.get(), acc.get(), one.get(), m, minv, n, scratch.get());
  core::impl::BigIntFromLimbs(r, acc.get(), n);
  return true;
}
