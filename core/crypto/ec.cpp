// Field elements are kept in Montgomery form on whole 64-bit limbs and
// points in Jacobian coordinates while they are computed: a scalar
// multiplication takes one inversion, at the end, instead of one per step.
// Points enter and leave as affine BigInt coordinates.
#include "core/crypto/ec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/core.h"
#include "core/crypto/bigint-internal.h"
#include "core/crypto/ec-internal.h"

using core::impl::ECSquareRoot;
using core::impl::Limb;

namespace {

constexpr uint32_t kECTag = 0x7d400fbf;
constexpr size_t kNameSize = 24;
// Eight 64-bit limbs hold 512 bits, so 521 bits need a ninth.
constexpr int kFieldLimbs = 9;  // 521 bits

struct Fe {
  Limb v[kFieldLimbs];
};

// Z = 0 is the point at infinity.
struct Jacobian {
  Fe X, Y, Z;
};

}  // namespace

// A curve together with the values derived from it. The field limbs and those after it mean
// something only while loaded is true: Forget clears the BigInts and the flag but leaves the limb
// values as they were.
struct EC {
  uint32_t tag;
  char name[kNameSize];
  BigInt p;
  BigInt a;
  BigInt b;
  ECPoint G;
  BigInt n;
  ECSquareRoot square_root;
  bool loaded;
  // Limbs in use for this p. The field helpers loop up to this count, and R is 2^(64 * limbs).
  int limbs;
  Limb p_limbs[kFieldLimbs];
  Limb p_inverse;
  Fe rr;   // R^2 mod p
  Fe one;  // 1 in Montgomery form
  Fe a_m;
  Fe b_m;
};

namespace {

EC* Check(EC* context) {
  CHECK_RECORD(context, kECTag);
  return context;
}

// Montgomery product a * b / R mod p: two factors in Montgomery form give a result in that form,
// while one plain factor takes the R out again. Callers pass r equal to a or b.
void Mul(const EC* c, Fe* r, const Fe* a, const Fe* b) {
  Limb scratch[kFieldLimbs + 2];
  core::impl::MontgomeryMultiply(r->v, a->v, b->v, c->p_limbs, c->p_inverse, c->limbs, scratch);
}

void Sqr(const EC* c, Fe* r, const Fe* a) {
  Limb scratch[2 * kFieldLimbs + 1];
  core::impl::MontgomerySquare(r->v, a->v, c->p_limbs, c->p_inverse, c->limbs, scratch);
}

// Equality counts, so that p itself is reduced to 0 and a residue has a single representation.
bool GreaterOrEqualP(const EC* c, const Limb* v) {
  for (int i = c->limbs - 1; i >= 0; i--)
    if (v[i] != c->p_limbs[i]) return v[i] > c->p_limbs[i];
  return true;
}

// The last borrow is dropped: after an Add that carried out of the top limb, carry and borrow
// cancel.
void SubtractP(const EC* c, Limb* v) {
  Limb borrow = 0;
  for (int i = 0; i < c->limbs; i++) {
    const unsigned __int128 d = (unsigned __int128)v[i] - c->p_limbs[i] - borrow;
    v[i] = Limb(d);
    // A wrapped difference has all ones in its high half; the mask turns that into a borrow of 1.
    borrow = Limb(d >> 64) & 1;
  }
}

void Add(const EC* c, Fe* r, const Fe* a, const Fe* b) {
  Limb carry = 0;
  for (int i = 0; i < c->limbs; i++) {
    const unsigned __int128 s = (unsigned __int128)a->v[i] + b->v[i] + carry;
    r->v[i] = Limb(s);
    carry = Limb(s >> 64);
  }
  // Both operands are below p, so the sum is below 2p and one subtraction is enough. With p near
  // 2^256 the sum can overflow four limbs; the carry then stands for the lost bit, which the limb
  // comparison alone would miss.
  if (carry || GreaterOrEqualP(c, r->v)) SubtractP(c, r->v);
}

void Sub(const EC* c, Fe* r, const Fe* a, const Fe* b) {
  Limb borrow = 0;
  for (int i = 0; i < c->limbs; i++) {
    const unsigned __int128 d = (unsigned __int128)a->v[i] - b->v[i] - borrow;
    r->v[i] = Limb(d);
    borrow = Limb(d >> 64) & 1;
  }
  // A borrow means the true difference is negative but above -p. Adding p once brings it into
  // range, and the final carry cancels the borrow.
  if (borrow) {
    Limb carry = 0;
    for (int i = 0; i < c->limbs; i++) {
      const unsigned __int128 s = (unsigned __int128)r->v[i] + c->p_limbs[i] + carry;
      r->v[i] = Limb(s);
      carry = Limb(s >> 64);
    }
  }
}

bool IsZero(const EC* c, const Fe* a) {
  for (int i = 0; i < c->limbs; i++)
    if (a->v[i] != 0) return false;
  return true;
}

// Needs both values reduced below p. Montgomery form is one-to-one, so no conversion is needed to
// compare.
bool Equal(const EC* c, const Fe* a, const Fe* b) {
  return std::memcmp(a->v, b->v, size_t(c->limbs) * sizeof(Limb)) == 0;
}

Fe Zero() { return Fe{}; }

// x mod p in Montgomery form.
Fe FromBig(const EC* c, const BigInt* x) {
  BigInt reduced;
  // A value wider than p has to shrink before it goes into c->limbs limbs.
  BigInt_Modulo(&reduced, x, &c->p);
  Fe r = Zero();
  core::impl::BigIntToLimbs(&reduced, r.v, c->limbs);
  // x * R^2 / R = x * R.
  Mul(c, &r, &r, &c->rr);
  return r;
}

// Multiplying by a plain 1 leaves just the division by R: (x * R) * 1 / R = x.
void ToBig(const EC* c, BigInt* x, const Fe* a) {
  Fe plain_one = Zero();
  plain_one.v[0] = 1;
  Fe r;
  Mul(c, &r, a, &plain_one);
  core::impl::BigIntFromLimbs(x, r.v, c->limbs);
}

// Square and multiply from the top bit down. For exponent 5 (binary 101) r runs through 1, a, a^2,
// a^4, a^5; an exponent of 0 gives 1.
Fe Pow(const EC* c, const Fe* a, const BigInt* exponent) {
  Fe r = c->one;
  for (int bit = BigInt_BitCount(exponent) - 1; bit >= 0; bit--) {
    Sqr(c, &r, &r);
    if (BigInt_IsBitSet(exponent, bit)) Mul(c, &r, &r, a);
  }
  return r;
}

// p + delta, for the exponents of inversion and square roots.
void POffset(const EC* c, BigInt* out, int32_t delta) {
  BigInt d;
  BigInt_SetWord(&d, uint32_t(delta < 0 ? -delta : delta));
  if (delta < 0) {
    BigInt_Subtract(out, &c->p, &d);
  } else {
    BigInt_Add(out, &c->p, &d);
  }
}

// a^(p-2) is the inverse by Fermat's little theorem. Zero comes back as zero and not as an error,
// so ToAffine tests Z first.
Fe Inverse(const EC* c, const Fe* a) {
  BigInt exponent;
  POffset(c, &exponent, -2);
  return Pow(c, a, &exponent);
}

// Tonelli-Shanks for p = 1 (mod 8); false when w is not a square.
bool TonelliShanks(const EC* c, Fe* y, const Fe* w) {
  BigInt q;
  POffset(c, &q, -1);
  int s = 0;
  // Splits p - 1 into q * 2^s with q odd; p = 17 gives q = 1 and s = 4.
  while (!BigInt_IsBitSet(&q, 0)) {
    BigInt_ShiftRight(&q, &q, 1);
    s++;
  }
  BigInt half, power;
  POffset(c, &half, -1);
  BigInt_ShiftRight(&half, &half, 1);
  Fe minus_one;
  Fe zero = Zero();
  Sub(c, &minus_one, &zero, &c->one);
  // The smallest non-residue z: z^((p - 1) / 2) = -1.
  Fe z = c->one;
  Fe test;
  // The first candidate is 2. Half of the nonzero residues are non-residues, so the search is
  // expected to be short.
  do {
    Add(c, &z, &z, &c->one);
    test = Pow(c, &z, &half);
  } while (!Equal(c, &test, &minus_one));
  Fe cc = Pow(c, &z, &q);
  Fe t = Pow(c, w, &q);
  BigInt one_big;
  BigInt_SetWord(&one_big, 1);
  BigInt_Add(&power, &q, &one_big);
  BigInt_ShiftRight(&power, &power, 1);
  Fe r = Pow(c, w, &power);
  int m = s;
  // r^2 = w * t holds on each pass, and cc has order 2^m; once t is 1, r is the root. For p = 17
  // and w = 2: z = 3, so cc = 3, t = 2, r = 2. Then i = 3, b = 3, t = 2 * 9 = 1 and r = 2 * 3 = 6;
  // indeed 36 = 2 (mod 17).
  while (!Equal(c, &t, &c->one)) {
    int i = 0;
    Fe t2 = t;
    // Finds the least i with t^(2^i) = 1. For a square it stays below m; reaching m shows that w
    // has no root.
    while (!Equal(c, &t2, &c->one) && i < m) {
      Sqr(c, &t2, &t2);
      i++;
    }
    if (i >= m) return false;
    Fe b = cc;
    for (int j = 0; j < m - i - 1; j++) Sqr(c, &b, &b);
    // i is below m here, so m shrinks with each pass and the loop ends.
    m = i;
    Sqr(c, &cc, &b);
    Mul(c, &t, &t, &cc);
    Mul(c, &r, &r, &b);
  }
  *y = r;
  return true;
}

// y with y^2 = w; false when w is not a square.
bool SquareRoot(const EC* c, Fe* y, const Fe* w) {
  // TonelliShanks would refuse 0, because its t would be 0 and could not become 1.
  if (IsZero(c, w)) {
    *y = Zero();
    return true;
  }
  BigInt exponent;
  switch (c->square_root) {
    case ECSquareRoot::kPower:
      POffset(c, &exponent, 1);
      BigInt_ShiftRight(&exponent, &exponent, 2);
      *y = Pow(c, w, &exponent);
      break;
    // With t = (2w)^((p - 5) / 8), i = 2w * t^2 is a square root of -1 when w is a square, and y =
    // w * t * (i - 1). For p = 13 and w = 4: t = 8, i = 5, y = 4 * 8 * 4 = 11, and 11^2 = 4.
    case ECSquareRoot::kAtkin: {
      POffset(c, &exponent, -5);
      BigInt_ShiftRight(&exponent, &exponent, 3);
      Fe two_w, t, i, t2;
      Add(c, &two_w, w, w);
      t = Pow(c, &two_w, &exponent);
      Sqr(c, &t2, &t);
      Mul(c, &i, &two_w, &t2);
      Sub(c, &i, &i, &c->one);
      Mul(c, y, w, &t);
      Mul(c, y, y, &i);
      break;
    }
    case ECSquareRoot::kTonelliShanks:
      if (!TonelliShanks(c, y, w)) return false;
      break;
  }
  Fe check;
  // The power formulas yield some value for a non-square too, and this test refuses it: with p = 7
  // and w = 3, y = 3^2 = 2, but 2^2 = 4. It reads w after y is written, so the two must not share
  // storage.
  Sqr(c, &check, y);
  return Equal(c, &check, w);
}

// x^3 + a*x + b.
Fe CurveRight(const EC* c, const Fe* x) {
  Fe r, ax;
  Sqr(c, &r, x);
  Mul(c, &r, &r, x);
  Mul(c, &ax, &c->a_m, x);
  Add(c, &r, &r, &ax);
  Add(c, &r, &r, &c->b_m);
  return r;
}

Jacobian Infinity() { return Jacobian{Zero(), Zero(), Zero()}; }

// Z = 1 makes X and Y the affine coordinates themselves.
Jacobian FromAffine(const EC* c, const ECPoint* point) {
  if (point->at_infinity) return Infinity();
  return Jacobian{FromBig(c, &point->x), FromBig(c, &point->y), c->one};
}

// x = X / Z^2 and y = Y / Z^3. The result is taken from j alone, so the callers' out may be one of
// their input points.
void ToAffine(const EC* c, ECPoint* out, const Jacobian* j) {
  if (IsZero(c, &j->Z)) {
    ECPoint_Reset(out);
    // Has to follow the reset, which clears this flag.
    out->at_infinity = 1;
    return;
  }
  Fe zi = Inverse(c, &j->Z), zi2, zi3, x, y;
  Sqr(c, &zi2, &zi);
  Mul(c, &zi3, &zi2, &zi);
  Mul(c, &x, &j->X, &zi2);
  Mul(c, &y, &j->Y, &zi3);
  ToBig(c, &out->x, &x);
  ToBig(c, &out->y, &y);
  out->at_infinity = 0;
}

Jacobian Double(const EC* c, const Jacobian& P) {
  // With Y = 0 the tangent is vertical, so twice the point is infinity.
  if (IsZero(c, &P.Z) || IsZero(c, &P.Y)) return Infinity();
  Fe xx, yy, yyyy, zz, s, m, t;
  Sqr(c, &xx, &P.X);
  Sqr(c, &yy, &P.Y);
  Sqr(c, &yyyy, &yy);
  Sqr(c, &zz, &P.Z);
  // S = 4 * X * YY
  Mul(c, &s, &P.X, &yy);
  Add(c, &s, &s, &s);
  Add(c, &s, &s, &s);
  // M = 3 * XX + a * ZZ^2
  Add(c, &m, &xx, &xx);
  Add(c, &m, &m, &xx);
  Sqr(c, &t, &zz);
  Mul(c, &t, &t, &c->a_m);
  Add(c, &m, &m, &t);
  Jacobian r;
  // X3 = M^2 - 2S
  Sqr(c, &r.X, &m);
  Sub(c, &r.X, &r.X, &s);
  Sub(c, &r.X, &r.X, &s);
  // Y3 = M * (S - X3) - 8 * YYYY
  Sub(c, &t, &s, &r.X);
  Mul(c, &r.Y, &m, &t);
  // Three doublings make 8 * YYYY.
  Add(c, &yyyy, &yyyy, &yyyy);
  Add(c, &yyyy, &yyyy, &yyyy);
  Add(c, &yyyy, &yyyy, &yyyy);
  Sub(c, &r.Y, &r.Y, &yyyy);
  // Z3 = 2 * Y * Z
  Mul(c, &r.Z, &P.Y, &P.Z);
  Add(c, &r.Z, &r.Z, &r.Z);
  return r;
}

Jacobian AddPoints(const EC* c, const Jacobian& P, const Jacobian& Q) {
  if (IsZero(c, &P.Z)) return Q;
  if (IsZero(c, &Q.Z)) return P;
  Fe z1z1, z2z2, u1, u2, s1, s2, h, rr;
  // Brings both points to a common denominator: u1 = u2 exactly when the affine x agree, and s1 =
  // s2 exactly when the affine y agree.
  Sqr(c, &z1z1, &P.Z);
  Sqr(c, &z2z2, &Q.Z);
  Mul(c, &u1, &P.X, &z2z2);
  Mul(c, &u2, &Q.X, &z1z1);
  Mul(c, &s1, &P.Y, &Q.Z);
  Mul(c, &s1, &s1, &z2z2);
  Mul(c, &s2, &Q.Y, &P.Z);
  Mul(c, &s2, &s2, &z1z1);
  Sub(c, &h, &u2, &u1);
  Sub(c, &rr, &s2, &s1);
  // Equal x means the same point or two opposite ones. The formulas below would give Z = 0, and so
  // infinity, for P + P as well, which is why doubling is split off.
  if (IsZero(c, &h)) return IsZero(c, &rr) ? Double(c, P) : Infinity();
  Fe hh, hhh, v, t;
  Sqr(c, &hh, &h);
  Mul(c, &hhh, &h, &hh);
  Mul(c, &v, &u1, &hh);
  Jacobian r;
  // With R = rr and H = h: X3 = R^2 - H^3 - 2V, Y3 = R * (V - X3) - S1 * H^3, Z3 = Z1 * Z2 * H.
  Sqr(c, &r.X, &rr);
  Sub(c, &r.X, &r.X, &hhh);
  Sub(c, &r.X, &r.X, &v);
  Sub(c, &r.X, &r.X, &v);
  Sub(c, &t, &v, &r.X);
  Mul(c, &r.Y, &rr, &t);
  Mul(c, &t, &s1, &hhh);
  Sub(c, &r.Y, &r.Y, &t);
  Mul(c, &r.Z, &P.Z, &Q.Z);
  Mul(c, &r.Z, &r.Z, &h);
  return r;
}

bool Usable(EC* context, const ECPoint* point) {
  Check(context);
  CHECK_POINTER(point);
  return context->loaded;
}

// Leaves n at 0, which the ECDSA code reads as having no curve.
void Forget(EC* context) {
  context->name[0] = '\0';
  BigInt_Reset(&context->p);
  BigInt_Reset(&context->a);
  BigInt_Reset(&context->b);
  ECPoint_Reset(&context->G);
  BigInt_Reset(&context->n);
  context->loaded = false;
}

}  // namespace

EC* EC_Create() {
  void* block = MEMORY_ALLOC(sizeof(EC), kMemoryZeroFill);
  EC* context = new (block) EC{};
  context->tag = kECTag;
  return context;
}

void EC_Delete(EC** context) {
  CHECK_POINTER(context);
  EC* self = Check(*context);
  // The object was built by placement new in a raw block, so its destructor has to be called by
  // hand before the block is freed.
  self->~EC();
  MEMORY_FREE(self);
  *context = nullptr;
}

bool EC_Reset(EC* context) {
  Forget(Check(context));
  return true;
}

const char* EC_GetOid(EC* context) { return Check(context)->name; }

bool EC_InitParams(EC* context, const char* oid) {
  Check(context);
  CHECK_POINTER(oid);
  // Done before the checks, so that a failure below leaves no curve behind. oid must not be the
  // text EC_GetOid returned for this context, as this call empties it.
  Forget(context);
  // Leaves room for the terminator, on which the strcpy below relies.
  if (std::strlen(oid) >= kNameSize) return false;
  const core::impl::ECCurveParameters* curve = core::impl::ECFindCurve(oid);
  if (curve == nullptr) return false;
  if (!BigInt_ImportHex(&context->p, curve->p) || !BigInt_ImportHex(&context->a, curve->a) ||
      !BigInt_ImportHex(&context->b, curve->b) || !BigInt_ImportHex(&context->G.x, curve->gx) ||
      !BigInt_ImportHex(&context->G.y, curve->gy) || !BigInt_ImportHex(&context->n, curve->n)) {
    Forget(context);
    return false;
  }
  std::strcpy(context->name, oid);
  context->square_root = curve->square_root;
  // Rounds up: 7 words take 4 limbs, 17 words take 9.
  context->limbs = (context->p.used + 1) / 2;
  core::impl::BigIntToLimbs(&context->p, context->p_limbs, context->limbs);
  context->p_inverse = core::impl::MontgomeryLimbInverse(context->p_limbs[0]);
  BigInt rr;
  BigInt_SetWord(&rr, 1);
  // R^2 = 2^(128 * limbs), which is 2^512 for four limbs.
  BigInt_ShiftLeft(&rr, &rr, 128 * context->limbs);
  BigInt_Modulo(&rr, &rr, &context->p);
  context->rr = Zero();
  core::impl::BigIntToLimbs(&rr, context->rr.v, context->limbs);
  Fe plain_one = Zero();
  plain_one.v[0] = 1;
  // 1 * R^2 / R = R mod p. Mul and FromBig read limbs, p_limbs, p_inverse and rr, so those must be
  // set before this line.
  Mul(context, &context->one, &plain_one, &context->rr);
  context->a_m = FromBig(context, &context->a);
  context->b_m = FromBig(context, &context->b);
  context->loaded = true;
  return true;
}

// The pointer leads into the context: the value behind it changes with the curve and ends with
// EC_Delete.
const BigInt* EC_GetN(EC* context) { return &Check(context)->n; }

const ECPoint* EC_GetG(EC* context) { return &Check(context)->G; }

bool ECPoint_Reset(ECPoint* point) {
  CHECK_POINTER(point);
  BigInt_Reset(&point->x);
  BigInt_Reset(&point->y);
  point->at_infinity = 0;
  return true;
}

bool ECPoint_ImportBinary(ECPoint* point, EC* context, const uint8_t* bytes, int32_t length) {
  if (!Usable(context, point)) return false;
  if (bytes == nullptr || length <= 2) return false;
  // From here on a failure can leave coordinates in the point, so a caller that gets false should
  // reset it, as ECDSA_SetPublicKey does.
  ECPoint_Reset(point);
  const uint8_t format = bytes[0];
  if (format == 0x04) {
    // One format byte plus two equal halves is an odd length: 65 bytes give two halves of 32.
    if (length % 2 == 0) return false;
    const int32_t half = (length - 1) / 2;
    BigInt_ImportBinary(&point->x, bytes + 1, half);
    BigInt_ImportBinary(&point->y, bytes + 1 + half, half);
  } else if (format == 0x02 || format == 0x03) {
    BigInt_ImportBinary(&point->x, bytes + 1, length - 1);
    if (!EC_DecompressPoint(context, point, format & 1)) return false;
  } else {
    return false;
  }
  return EC_ValidatePoint(context, point);
}

bool EC_DecompressPoint(EC* context, ECPoint* point, bool odd) {
  if (!Usable(context, point)) return false;
  // FromBig would silently reduce a larger x, and x + p would then pass as a second encoding of x.
  if (point->x.negative || BigInt_Compare(&point->x, &context->p) >= 0) return false;
  const Fe x = FromBig(context, &point->x);
  const Fe w = CurveRight(context, &x);
  Fe y;
  if (!SquareRoot(context, &y, &w)) return false;
  ToBig(context, &point->y, &y);
  // p is odd, so p - y has the other parity. y = 0 is left alone, as p - 0 would be p, which is
  // out of range.
  if (BigInt_IsBitSet(&point->y, 0) != odd && !BigInt_IsZero(&point->y))
    BigInt_Subtract(&point->y, &context->p, &point->y);
  point->at_infinity = 0;
  return true;
}

bool EC_ValidatePoint(EC* context, const ECPoint* point) {
  if (!Usable(context, point)) return false;
  // Also refuses a point that was just reset. at_infinity is not consulted.
  for (const BigInt* v : {&point->x, &point->y})
    if (v->negative || BigInt_IsZero(v) || BigInt_Compare(v, &context->p) >= 0) return false;
  const Fe x = FromBig(context, &point->x);
  const Fe y = FromBig(context, &point->y);
  Fe left;
  Sqr(context, &left, &y);
  const Fe right = CurveRight(context, &x);
  return Equal(context, &left, &right);
}

bool EC_PointAdd(EC* context, ECPoint* out, const ECPoint* P, const ECPoint* Q) {
  CHECK_POINTER(P);
  CHECK_POINTER(Q);
  if (!Usable(context, out)) return false;
  if (P->x.negative || P->y.negative || Q->x.negative || Q->y.negative) return false;
  // Both inputs are converted before out is written, which is what lets out be P or Q.
  const Jacobian r = AddPoints(context, FromAffine(context, P), FromAffine(context, Q));
  ToAffine(context, out, &r);
  return true;
}

bool EC_PointMultiply(EC* context, ECPoint* out, const ECPoint* P, const BigInt* k) {
  CHECK_POINTER(P);
  CHECK_RECORD(k, kBigIntTag);
  if (!Usable(context, out)) return false;
  if (k->negative || P->x.negative || P->y.negative) return false;
  // A fixed window of 4 bits: multiples 0..15 of P, then four doublings
  // and at most one addition per window.
  constexpr int kWindowBits = 4;
  Jacobian table[1 << kWindowBits];
  table[0] = Infinity();
  table[1] = FromAffine(context, P);
  // The step to 2P adds P to itself and goes through the doubling branch of AddPoints.
  for (int i = 2; i < (1 << kWindowBits); i++) table[i] = AddPoints(context, table[i - 1], table[1]);
  Jacobian r = Infinity();
  // Rounds up, so 521 bits take 131 windows; k = 0 takes none and r stays at infinity.
  const int windows = (BigInt_BitCount(k) + kWindowBits - 1) / kWindowBits;
  for (int w = windows - 1; w >= 0; w--) {
    int digit = 0;
    for (int b = kWindowBits - 1; b >= 0; b--) {
      r = Double(context, r);
      // The digit is gathered while r is doubled. For k = 43 (0x2B) the first window gives r = 2P;
      // four doublings make 32P, and digit 11 completes 43P.
      digit = (digit << 1) | BigInt_IsBitSet(k, w * kWindowBits + b);
    }
    if (digit != 0) r = AddPoints(context, r, table[digit]);
  }
  ToAffine(context, out, &r);
  return true;
}

bool core::impl::ECPointMultiplyAdd(EC* context, ECPoint* out, const ECPoint* P, const BigInt* k1, const ECPoint* Q,
                                    const BigInt* k2) {
  CHECK_POINTER(P);
  CHECK_POINTER(Q);
  if (!Usable(context, out)) return false;
  if (k1->negative || k2->negative) return false;
  const Jacobian p = FromAffine(context, P), q = FromAffine(context, Q);
  // P + Q is computed once, so a position where both scalars have a bit costs one addition. With
  // k1 = 5 and k2 = 3, r runs through P, 2P + Q and 5P + 3Q, sharing its doublings between both
  // products.
  const Jacobian pq = AddPoints(context, p, q);
  Jacobian r = Infinity();
  const int bits = std::max(BigInt_BitCount(k1), BigInt_BitCount(k2));
  for (int bit = bits - 1; bit >= 0; bit--) {
    r = Double(context, r);
    const bool b1 = BigInt_IsBitSet(k1, bit), b2 = BigInt_IsBitSet(k2, bit);
    if (b1 && b2) {
      r = AddPoints(context, r, pq);
    } else if (b1) {
      r = AddPoints(context, r, p);
    } else if (b2) {
      r = AddPoints(context, r, q);
    }
  }
  ToAffine(context, out, &r);
  return true;
}
