/*
 * Compares the elliptic-curve code with OpenSSL on eight named curves: parameters, point
 * multiplication and addition, and decoding of encoded points. CurvePair holds an OpenSSL group
 * and our context for the same curve, and values cross between the two libraries as hex text.
 * Random scalars are mixed with edge values around the group order. The remaining tests cover
 * malformed encodings, contexts without a curve, refused curve identifiers and the checks that
 * stop the process.
 */
#include "core/crypto/ec.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

#include "core/crypto/bigint.h"

namespace {

struct Curve {
  const char* oid;
  int nid;
};

// MalformedPointsRefused picks secp256r1 as index 5, so the order of the entries matters.
constexpr Curve kCurves[] = {
    {"1.3.132.0.31", NID_secp192k1},        {"1.2.840.10045.3.1.1", NID_X9_62_prime192v1},
    {"1.3.132.0.32", NID_secp224k1},        {"1.3.132.0.33", NID_secp224r1},
    {"1.3.132.0.10", NID_secp256k1},        {"1.2.840.10045.3.1.7", NID_X9_62_prime256v1},
    {"1.3.132.0.34", NID_secp384r1},        {"1.3.132.0.35", NID_secp521r1},
};

// Gives an even number of digits, and an empty string for zero, which ToBig turns back into "0"
// before importing. The text from BN_bn2hex is allocated by OpenSSL and has to go back through
// OPENSSL_free.
std::string Hex(const BIGNUM* bn) {
  if (BN_is_zero(bn)) return "";
  char* hex = BN_bn2hex(bn);
  std::string text = hex;
  OPENSSL_free(hex);
  if (text.size() % 2) text = "0" + text;
  return text;
}

void ToBig(BigInt* x, const BIGNUM* bn) {
  const std::string hex = Hex(bn);
  BigInt_ImportHex(x, hex.empty() ? "0" : hex.c_str());
}

// The caller owns the result and must pass it to BN_free. BN_hex2bn allocates a number because bn
// starts as null.
BIGNUM* ToBN(const BigInt* x) {
  BIGNUM* bn = nullptr;
  const std::string hex = BigInt_ExportHex(x);
  BN_hex2bn(&bn, hex.empty() ? "0" : hex.c_str());
  return bn;
}

// The OpenSSL group of a curve with our context beside it.
class CurvePair {
 public:
  explicit CurvePair(const Curve& curve)
      : group_(EC_GROUP_new_by_curve_name(curve.nid)), context_(EC_Create()), ctx_(BN_CTX_new()) {
    // A failed lookup is kept in ok_ and not raised here, since a constructor cannot use ASSERT;
    // tests that care check ok() first.
    ok_ = EC_InitParams(context_, curve.oid);
  }
  ~CurvePair() {
    EC_GROUP_free(group_);
    EC_Delete(&context_);
    BN_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  EC* context() { return context_; }
  EC_GROUP* group() { return group_; }
  BN_CTX* ctx() { return ctx_; }

  // OpenSSL's k * P as our affine point.
  void Multiply(ECPoint* out, const ECPoint* P, const BigInt* k) {
    EC_POINT* point = EC_POINT_new(group_);
    EC_POINT* result = EC_POINT_new(group_);
    BIGNUM *x = ToBN(&P->x), *y = ToBN(&P->y), *scalar = ToBN(k);
    // P must be a finite point: its at_infinity flag is not looked at, only its coordinates.
    EC_POINT_set_affine_coordinates(group_, point, x, y, ctx_);
    // The null argument is the generator's scalar, so the result is scalar * point with no
    // multiple of G added.
    EC_POINT_mul(group_, result, nullptr, point, scalar, ctx_);
    FromPoint(out, result);
    BN_free(x);
    BN_free(y);
    BN_free(scalar);
    EC_POINT_free(point);
    EC_POINT_free(result);
  }

  void FromPoint(ECPoint* out, const EC_POINT* point) {
    ECPoint_Reset(out);
    // Infinity has no affine coordinates, so it must be handled before they are asked for.
    if (EC_POINT_is_at_infinity(group_, point)) {
      out->at_infinity = 1;
      return;
    }
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(group_, point, x, y, ctx_);
    ToBig(&out->x, x);
    ToBig(&out->y, y);
    BN_free(x);
    BN_free(y);
  }

  // SEC 1 encoding of k * G by OpenSSL.
  std::vector<uint8_t> Encode(const BigInt* k, point_conversion_form_t form) {
    EC_POINT* point = EC_POINT_new(group_);
    BIGNUM* scalar = ToBN(k);
    // Here the scalar is in the generator's place and no other point is given, so the result is k
    // * G.
    EC_POINT_mul(group_, point, scalar, nullptr, nullptr, ctx_);
    // With a null buffer the call only returns the encoded length, which sizes the vector for the
    // second call. On a 256-bit curve that is 33 bytes compressed and 65 uncompressed.
    std::vector<uint8_t> bytes(EC_POINT_point2oct(group_, point, form, nullptr, 0, ctx_));
    EC_POINT_point2oct(group_, point, form, bytes.data(), bytes.size(), ctx_);
    BN_free(scalar);
    EC_POINT_free(point);
    return bytes;
  }

 private:
  EC_GROUP* group_;
  EC* context_;
  BN_CTX* ctx_;
  bool ok_ = false;
};

// Coordinates are ignored as soon as either point is at infinity; then both flags must hold the
// same value.
bool SamePoint(const ECPoint& a, const ECPoint& b) {
  if (a.at_infinity || b.at_infinity) return a.at_infinity == b.at_infinity;
  return BigInt_Equal(&a.x, &b.x) && BigInt_Equal(&a.y, &b.y);
}

TEST(EC, ParametersMatchOpenSSL) {
  for (const Curve& curve : kCurves) {
    CurvePair pair(curve);
    ASSERT_TRUE(pair.ok()) << curve.oid;
    ECPoint G;
    pair.FromPoint(&G, EC_GROUP_get0_generator(pair.group()));
    BigInt n;
    ToBig(&n, EC_GROUP_get0_order(pair.group()));
    // An order that differs from OpenSSL's would also make every scalar range below wrong, as
    // those tests take n from the context.
    EXPECT_TRUE(BigInt_Equal(EC_GetN(pair.context()), &n)) << curve.oid;
    EXPECT_TRUE(SamePoint(*EC_GetG(pair.context()), G)) << curve.oid;
    EXPECT_TRUE(EC_ValidatePoint(pair.context(), EC_GetG(pair.context())));
  }
}

TEST(EC, MultiplyMatchesOpenSSL) {
  for (const Curve& curve : kCurves) {
    CurvePair pair(curve);
    const BigInt* n = EC_GetN(pair.context());
    BigInt k0, k;
    BigInt_ModuloRandom(&k0, n);
    ECPoint P;  // a point other than G
    EC_PointMultiply(pair.context(), &P, EC_GetG(pair.context()), &k0);
    // 0 and n must both give infinity, 1 gives the base back, and n - 1 gives its negative. Random
    // scalars alone would practically never reach these cases.
    std::vector<std::string> scalars = {"0", "1", "2", "3", BigInt_ExportHex(n)};
    BigInt n_minus_one, one;
    BigInt_SetWord(&one, 1);
    BigInt_Subtract(&n_minus_one, n, &one);
    scalars.push_back(BigInt_ExportHex(&n_minus_one));
    for (int i = 0; i < 4; i++) {
      BigInt_ModuloRandom(&k, n);
      scalars.push_back(BigInt_ExportHex(&k));
    }
    // The cast gives both list entries the same pointer type, which the braced list needs. Using P
    // as well as G keeps a shortcut that works for the generator alone from passing.
    for (const ECPoint* base : {EC_GetG(pair.context()), static_cast<const ECPoint*>(&P)})
      for (const std::string& hex : scalars) {
        BigInt_ImportHex(&k, hex.empty() ? "0" : hex.c_str());
        ECPoint ours, theirs;
        ASSERT_TRUE(EC_PointMultiply(pair.context(), &ours, base, &k));
        pair.Multiply(&theirs, base, &k);
        EXPECT_TRUE(SamePoint(ours, theirs)) << curve.oid << " k=" << hex;
      }
    // k = n gives infinity, k = 1 gives P, P + (-P) is infinity and adds as zero.
    ECPoint r, minus, sum;
    EC_PointMultiply(pair.context(), &r, &P, n);
    EXPECT_TRUE(r.at_infinity);
    // Since n * P is infinity, (n - 1) * P equals -P, which gives a negated point without a
    // separate negate function.
    EC_PointMultiply(pair.context(), &minus, &P, &n_minus_one);
    EC_PointAdd(pair.context(), &sum, &P, &minus);
    EXPECT_TRUE(sum.at_infinity) << curve.oid;
    EC_PointAdd(pair.context(), &r, &sum, &P);
    EXPECT_TRUE(SamePoint(r, P));
    // Adding a point to itself needs the tangent: the chord slope divides by the difference of the
    // x values, which is zero here. The doubling is compared with a multiplication by 2.
    EC_PointAdd(pair.context(), &r, &P, &P);
    BigInt two;
    BigInt_SetWord(&two, 2);
    EC_PointMultiply(pair.context(), &sum, &P, &two);
    EXPECT_TRUE(SamePoint(r, sum)) << "P + P is the doubling";
  }
}

TEST(EC, DecodesOpenSSLEncodings) {
  for (const Curve& curve : kCurves) {
    CurvePair pair(curve);
    for (int i = 0; i < 6; i++) {
      BigInt k;
      BigInt_ModuloRandom(&k, EC_GetN(pair.context()));
      ECPoint expected, compressed, uncompressed;
      EC_PointMultiply(pair.context(), &expected, EC_GetG(pair.context()), &k);
      const std::vector<uint8_t> c = pair.Encode(&k, POINT_CONVERSION_COMPRESSED);
      const std::vector<uint8_t> u = pair.Encode(&k, POINT_CONVERSION_UNCOMPRESSED);
      ASSERT_TRUE(ECPoint_ImportBinary(&compressed, pair.context(), c.data(), int32_t(c.size()))) << curve.oid;
      ASSERT_TRUE(ECPoint_ImportBinary(&uncompressed, pair.context(), u.data(), int32_t(u.size()))) << curve.oid;
      EXPECT_TRUE(SamePoint(compressed, expected)) << curve.oid;
      EXPECT_TRUE(SamePoint(uncompressed, expected)) << curve.oid;
      // The other prefix gives -P: same x, y' = p - y.
      std::vector<uint8_t> other = c;
      // Swaps 02 and 03, the prefixes that carry the parity of y. The field prime is odd, so y and
      // p - y have opposite parity and the flipped prefix selects the other root.
      other[0] ^= 1;
      ECPoint negated, sum;
      ASSERT_TRUE(ECPoint_ImportBinary(&negated, pair.context(), other.data(), int32_t(other.size())));
      EXPECT_TRUE(BigInt_Equal(&negated.x, &expected.x));
      // Equal x alone would also hold for the same point; a sum at infinity shows that y was
      // negated.
      EC_PointAdd(pair.context(), &sum, &negated, &expected);
      EXPECT_TRUE(sum.at_infinity);
    }
  }
}

TEST(EC, MalformedPointsRefused) {
  CurvePair pair(kCurves[5]);  // secp256r1
  EC* ec = pair.context();
  BigInt one;
  BigInt_SetWord(&one, 1);
  // With k = 1 this is the generator: one prefix byte, 32 bytes of x from offset 1 and 32 bytes of
  // y from offset 33.
  const std::vector<uint8_t> g = pair.Encode(&one, POINT_CONVERSION_UNCOMPRESSED);
  const std::vector<uint8_t> gc = pair.Encode(&one, POINT_CONVERSION_COMPRESSED);
  ECPoint point;
  // The unchanged encoding must be accepted first, or the refusals below would prove nothing.
  ASSERT_TRUE(ECPoint_ImportBinary(&point, ec, g.data(), 65));
  const std::string p_hex = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
  std::vector<uint8_t> p_bytes(32);
  BigInt p;
  BigInt_ImportHex(&p, p_hex.c_str());
  BigInt_ExportBinaryFixedSize(&p, p_bytes.data(), 32);

  // Takes the bytes by value, so each case starts from an unchanged g or gc.
  auto with = [](std::vector<uint8_t> bytes, size_t at, const std::vector<uint8_t>& part) {
    std::copy(part.begin(), part.end(), bytes.begin() + long(at));
    return bytes;
  };
  // Changes the last byte of y without carrying into the byte before it. A neighbouring y no
  // longer satisfies the curve equation for this x.
  auto bump = [](std::vector<uint8_t> bytes, int delta) {
    bytes.back() = uint8_t(bytes.back() + delta);
    return bytes;
  };
  std::vector<uint8_t> y_zero = g;
  std::fill(y_zero.begin() + 33, y_zero.end(), 0);
  // The x = p rows test the range rule: p is zero modulo p, yet a coordinate must be below p. The
  // 1 MB row has a valid compressed prefix, so its length has to refuse it.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"64 bytes uncompressed", std::vector<uint8_t>(g.begin(), g.end() - 1)},
      {"prefix 05", with(g, 0, {0x05})},
      {"two bytes", {0x04, 0x01}},
      {"x = p uncompressed", with(g, 1, p_bytes)},
      {"x = p compressed", with(gc, 1, p_bytes)},
      {"y = 0", y_zero},
      {"y + 1", bump(g, 1)},
      {"y - 1", bump(g, -1)},
      {"1 MB compressed", std::vector<uint8_t>(1 << 20, 0x02)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ECPoint_ImportBinary(&point, ec, c.bytes.data(), int32_t(c.bytes.size()))) << c.name;
  }
  // A context without a curve refuses everything before computing.
  EC* empty = EC_Create();
  EXPECT_FALSE(ECPoint_ImportBinary(&point, empty, g.data(), 65));
  ECPoint q;
  BigInt_SetWord(&q.x, 5);
  BigInt_SetWord(&q.y, 7);
  EXPECT_FALSE(EC_ValidatePoint(empty, &q));
  EXPECT_FALSE(EC_PointMultiply(empty, &point, &q, &one));
  EXPECT_FALSE(EC_PointAdd(empty, &point, &q, &q));
  EXPECT_FALSE(EC_DecompressPoint(empty, &q, true));
  EC_Delete(&empty);
}

TEST(EC, InitParamsTakesIdentifiersOnly) {
  EC* ec = EC_Create();
  EXPECT_TRUE(EC_InitParams(ec, "1.2.840.10045.3.1.7"));
  // Curve names are not accepted, only dotted identifiers.
  EXPECT_FALSE(EC_InitParams(ec, "secp256r1"));
  EXPECT_TRUE(BigInt_IsZero(EC_GetN(ec))) << "a refused text leaves no curve";
  // A known identifier with a further arc must not match by its prefix.
  EXPECT_FALSE(EC_InitParams(ec, "1.2.840.10045.3.1.7.1234"));  // 24 characters
  EXPECT_FALSE(EC_InitParams(ec, "1.2.840.10045.3.1.8"));
  EXPECT_TRUE(EC_InitParams(ec, "1.3.132.0.35"));
  EXPECT_TRUE(EC_Reset(ec));
  // Reset drops the curve but keeps the object, which still has to be deleted.
  EXPECT_TRUE(BigInt_IsZero(EC_GetN(ec)));
  EC_Delete(&ec);
  EXPECT_EQ(ec, nullptr);
}

TEST(ECDeathTest, ProgrammingErrorsStop) {
  EC* ec = EC_Create();
  EXPECT_DEATH(ECPoint_ImportBinary(nullptr, ec, nullptr, 0), "Pointer is NULL");
  EXPECT_DEATH(EC_InitParams(nullptr, "1.3.132.0.35"), "Pointer is NULL");
  // The class word of this type is the first one, so the remaining words can stay zero.
  uint32_t other[64] = {0x1234};
  EXPECT_DEATH(EC_Reset(reinterpret_cast<EC*>(other)),
               "Class mismatch pointer \\(0x.*: expected 0x7d400fbf but was 0x00001234\\)");
  EC_Delete(&ec);
}

}  // namespace
