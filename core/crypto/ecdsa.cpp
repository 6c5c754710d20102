/*
 * Signs digests and verifies signatures with ECDSA, reached through a function table whose first
 * argument is an opaque handle. ECDSA_InitParams has to choose the curve before a key is set,
 * because keys are checked against it and choosing again drops them. Signing needs the private
 * scalar and verification the validated public point, each guarded by its own flag. Both paths cut
 * the digest to the order's length and compute modulo the order n, leaving point arithmetic to the
 * curve context. Signatures travel as DER, and one encoder serves both for writing them and for
 * checking the form of those received.
 */
#include "core/crypto/ecdsa.h"

#include <cstring>
#include <new>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/ec-internal.h"
#include "core/crypto/ec.h"

namespace {

constexpr uint32_t kECDSATag = 0x0f4213ba;
constexpr uint8_t kTypeInteger = 2;
constexpr uint8_t kTypeOctetString = 4;
constexpr int kSignatureDraws = 16;
// The largest curve order (P-521) in bytes.
constexpr int kMaxOrderBytes = 66;

// order and order_minus_2 derive from the n of curve, so they are set and dropped together with
// it. d and Q count only while their flags are true.
struct ECDSAKey {
  uint32_t tag;
  EC* curve;
  BigInt d;
  ECPoint Q;
  bool has_private_key;
  bool has_public_key;  // Q was validated on the current curve
  Montgomery* order;    // of n, for inverses by Fermat's little theorem
  BigInt order_minus_2;
};

ECDSAKey* ToKey(void* object) {
  CHECK_RECORD(object, kECDSATag);
  return static_cast<ECDSAKey*>(object);
}

// EC_Reset and a failed EC_InitParams leave n at zero, so n doubles as the sign of a curve.
bool HasCurve(ECDSAKey* key) { return !BigInt_IsZero(EC_GetN(key->curve)); }

void ForgetKeys(ECDSAKey* key) {
  BigInt_Reset(&key->d);
  ECPoint_Reset(&key->Q);
  key->has_private_key = key->has_public_key = false;
}

// The leftmost bits of the digest, as many as n has.
void DigestInteger(const BigInt* n, const uint8_t* digest, int32_t length, BigInt* e) {
  static const uint8_t kNone = 0;
  const int bits = BigInt_BitCount(n);
  // The 64-bit product keeps a large length from overflowing.
  if (int64_t(length) * 8 > bits) {
    BigInt_ImportBinary(e, digest, (bits + 7) / 8);
    // For an order of 225 bits and a 32-byte digest, 29 bytes (232 bits) are read and shifted
    // right by 7, leaving 225.
    if (bits % 8 != 0) BigInt_ShiftRight(e, e, 8 - bits % 8);
  } else {
    // An empty digest may come with a null pointer, so a valid address stands in for it.
    BigInt_ImportBinary(e, length > 0 ? digest : &kNone, length);
  }
}

// The DER SEQUENCE { INTEGER r, INTEGER s } for 0 < r, s < n; false when it
// does not fit.
bool EncodeSignature(const BigInt* r, const BigInt* s, uint8_t* out, int32_t capacity, int32_t* written) {
  // Each INTEGER takes at most a tag, a length byte, a leading zero and 66 value bytes, 69 in
  // total.
  uint8_t content[2 * (kMaxOrderBytes + 3)];
  if (!ASN1_EncodeBigInt(nullptr, r, content, int32_t(sizeof content))) return false;
  // One length byte is enough to read here, since a value of at most 67 bytes uses the short form.
  const int32_t r_length = 2 + content[1];
  if (!ASN1_EncodeBigInt(nullptr, s, content + r_length, int32_t(sizeof content) - r_length)) return false;
  const int32_t content_length = r_length + 2 + content[r_length + 1];
  // From 128 bytes on, DER needs the long form 0x81 plus a length byte. Two 66-byte values give
  // 136 bytes of content and the header 30 81 88.
  const int32_t header = content_length >= 128 ? 3 : 2;
  if (header + content_length > capacity) return false;
  out[0] = 0x30;
  if (header == 3) out[1] = 0x81;
  out[header - 1] = uint8_t(content_length);
  std::memcpy(out + header, content, size_t(content_length));
  *written = header + content_length;
  return true;
}

bool InRange(const BigInt* v, const BigInt* n) { return !BigInt_IsZero(v) && BigInt_Compare(v, n) < 0; }

// r = a^-1 mod n for 0 < a < n: a^(n-2), n being prime on every curve.
void InverseModN(const ECDSAKey* key, BigInt* r, const BigInt* a) {
  // With n = 7 and a = 3: 3^5 = 243 = 5 (mod 7), and 3 * 5 = 15 = 1.
  BigInt_MontgomeryPower(r, a, &key->order_minus_2, key->order);
}

void ForgetCurve(ECDSAKey* key) {
  EC_Reset(key->curve);
  BigInt_MontgomeryDelete(&key->order);
  BigInt_Reset(&key->order_minus_2);
}

}  // namespace

void* ECDSA_Create() {
  void* block = MEMORY_ALLOC(sizeof(ECDSAKey), kMemoryZeroFill);
  // The values follow the field order of ECDSAKey, so a change there has to be repeated here.
  ECDSAKey* key = new (block) ECDSAKey{kECDSATag, EC_Create(), {}, {}, false, false, nullptr, {}};
  return key;
}

void ECDSA_Delete(void** object) {
  CHECK_POINTER(object);
  ECDSAKey* key = ToKey(*object);
  ForgetKeys(key);
  ForgetCurve(key);
  EC_Delete(&key->curve);
  key->~ECDSAKey();
  MEMORY_FREE(key);
  *object = nullptr;
}

bool ECDSA_InitParams(void* object, const char* oid) {
  ECDSAKey* key = ToKey(object);
  // d and Q have a meaning only on the curve they were checked against, so they go even if the new
  // identifier turns out to be unknown.
  ForgetKeys(key);
  ForgetCurve(key);
  if (!EC_InitParams(key->curve, oid)) return false;
  const BigInt* n = EC_GetN(key->curve);
  key->order = BigInt_MontgomeryCreate(n);
  BigInt two;
  BigInt_SetWord(&two, 2);
  BigInt_Subtract(&key->order_minus_2, n, &two);
  return true;
}

bool ECDSA_HasPrivateKey(void* object) { return ToKey(object)->has_private_key; }

// Reads a sequence whose element 0 is the version, 1, and whose element 1 is an octet string with
// the scalar d, and requires 0 < d < n. The old key is dropped first, so a failure leaves none. Q
// is not derived or changed.
bool ECDSA_SetPrivateKey(void* object, const uint8_t* der, int32_t length) {
  ECDSAKey* key = ToKey(object);
  BigInt_Reset(&key->d);
  key->has_private_key = false;
  if (der == nullptr || length < 1 || !HasCurve(key)) return false;
  ASN1* root = ASN1_Create();
  bool ok = false;
  if (ASN1_Decode(root, der, length)) {
    ASN1* element = ASN1_GetElement(root, 0);
    ASN1* octets = ASN1_GetElement(element, 1);
    int32_t version = 0;
    if (ASN1_ParseInt32(ASN1_GetElement(element, 0), &version) && version == 1 &&
        ASN1_GetType(octets) == kTypeOctetString && ASN1_GetValueSize(octets) > 0) {
      BigInt_ImportBinary(&key->d, ASN1_GetValuePtr(octets), ASN1_GetValueSize(octets));
      ok = InRange(&key->d, EC_GetN(key->curve));
    }
  }
  // Comes after the import, which reads the octets through a pointer obtained from the tree.
  ASN1_Delete(root);
  if (!ok) BigInt_Reset(&key->d);
  key->has_private_key = ok;
  return ok;
}

bool ECDSA_SetPublicKey(void* object, const uint8_t* bytes, int32_t length) {
  ECDSAKey* key = ToKey(object);
  // Installing a public key ends signing with an earlier private key, even if the import then
  // fails.
  key->has_private_key = false;
  key->has_public_key = ECPoint_ImportBinary(&key->Q, key->curve, bytes, length);
  if (!key->has_public_key) ECPoint_Reset(&key->Q);
  return key->has_public_key;
}

bool ECDSA_SetPublicKeyPair(void* object, const BigInt* x, const BigInt* y) {
  ECDSAKey* key = ToKey(object);
  key->has_private_key = false;
  BigInt_Copy(&key->Q.x, x);
  BigInt_Copy(&key->Q.y, y);
  key->Q.at_infinity = 0;
  // Answers false without a curve too, so the copied coordinates are then reset.
  key->has_public_key = EC_ValidatePoint(key->curve, &key->Q);
  if (!key->has_public_key) ECPoint_Reset(&key->Q);
  return key->has_public_key;
}

// ECDSA has no encryption; this fills the table's slot, still checks the handle and reports 0
// bytes.
bool ECDSA_PublicKeyEncrypt(void* object, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t* written) {
  ToKey(object);
  if (written != nullptr) *written = 0;
  return false;
}

bool ECDSA_Sign(void* object, const uint8_t* digest, int32_t digest_length, uint8_t* out, int32_t capacity,
                int32_t* written) {
  ECDSAKey* key = ToKey(object);
  CHECK_POINTER(written);
  *written = 0;
  if (!key->has_private_key || !HasCurve(key) || digest_length < 0) return false;
  if (digest_length > 0) CHECK_POINTER(digest);
  CHECK_POINTER(out);
  const BigInt* n = EC_GetN(key->curve);
  // The 6 covers a tag, a length byte and a possible leading zero for each INTEGER. A 32-byte
  // order gives 70, so 72 with the outer tag and length; a 66-byte order gives 138, one more for
  // the long form, and 141 in total.
  int length = 2 * BigInt_ByteCount(n) + 6;
  if (length > 127) length++;
  CHECK_ASSERT(length < 256, "Pre-calculated ASN.1 signature length is too large for EC: %d", length);
  const int32_t max_signature_size = capacity;
  CHECK_ASSERT(max_signature_size >= length + 2, "Signature buffer is too small");

  BigInt e, k, k_inverse, r, s, t;
  ECPoint R;
  DigestInteger(n, digest, digest_length, &e);
  BigInt_Modulo(&e, &e, n);
  bool drawn = false;
  for (int attempt = 0; attempt < kSignatureDraws && !drawn; attempt++) {
    // Each attempt needs a fresh secret k: two signatures sharing one k would let d be solved from
    // their s values.
    if (!BigInt_ModuloRandom(&k, n)) return false;
    EC_PointMultiply(key->curve, &R, EC_GetG(key->curve), &k);
    if (R.at_infinity) continue;
    // x is a residue modulo p, which can exceed n.
    BigInt_Modulo(&r, &R.x, n);
    if (BigInt_IsZero(&r)) continue;
    InverseModN(key, &k_inverse, &k);
    BigInt_ModuloMultiply(&t, &key->d, &r, n);
    // The sum can reach almost 2n; the multiplication that follows reduces it. Together these
    // steps give s = k^-1 * (e + d * r) mod n.
    BigInt_Add(&t, &t, &e);
    BigInt_ModuloMultiply(&s, &k_inverse, &t, n);
    drawn = !BigInt_IsZero(&s);
  }
  if (!drawn) return false;

  return EncodeSignature(&r, &s, out, capacity, written);
}

bool ECDSA_Verify(void* object, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                  int32_t signature_length, int) {
  ECDSAKey* key = ToKey(object);
  if (!key->has_public_key || !HasCurve(key) || digest_length < 0 || signature == nullptr) return false;
  if (digest_length > 0 && digest == nullptr) return false;
  const BigInt* n = EC_GetN(key->curve);
  BigInt r, s;
  ASN1* root = ASN1_Create();
  bool parsed = false;
  if (ASN1_Decode(root, signature, signature_length)) {
    ASN1* sequence = ASN1_GetElement(root, 0);
    int32_t count = 0;
    ASN1_GetElementCount(sequence, &count);
    ASN1* r_node = ASN1_GetElement(sequence, 0);
    ASN1* s_node = ASN1_GetElement(sequence, 1);
    parsed = count == 2 && ASN1_GetType(r_node) == kTypeInteger && ASN1_GetType(s_node) == kTypeInteger &&
             ASN1_ParseBigInt(r_node, &r) && ASN1_ParseBigInt(s_node, &s);
  }
  // r and s are already parsed into their own records, and freeing the tree here covers both
  // outcomes.
  ASN1_Delete(root);
  // Must come before InverseModN, as s = 0 has no inverse.
  if (!parsed || !InRange(&r, n) || !InRange(&s, n)) return false;
  // Only the DER encoding of (r, s) verifies: any other encoding of the same
  // values (long or zero-led lengths, indefinite length, trailing bytes,
  // another outer identifier, negative INTEGERs) would make the signature
  // malleable.
  uint8_t canonical[2 * (kMaxOrderBytes + 3) + 3];
  int32_t canonical_length = 0;
  if (!EncodeSignature(&r, &s, canonical, int32_t(sizeof canonical), &canonical_length) ||
      canonical_length != signature_length || std::memcmp(canonical, signature, size_t(signature_length)) != 0)
    return false;

  BigInt e, w, u1, u2, v;
  DigestInteger(n, digest, digest_length, &e);
  BigInt_Modulo(&e, &e, n);
  // A valid s satisfies k = s^-1 * (e + d * r), so u1 * G + u2 * Q equals k * G, the point whose x
  // gave r.
  InverseModN(key, &w, &s);
  BigInt_ModuloMultiply(&u1, &e, &w, n);
  BigInt_ModuloMultiply(&u2, &r, &w, n);
  ECPoint X;
  core::impl::ECPointMultiplyAdd(key->curve, &X, EC_GetG(key->curve), &u1, &key->Q, &u2);
  if (X.at_infinity) return false;
  // The same reduction as in signing; without it an x of n or more would not match its r.
  BigInt_Modulo(&v, &X.x, n);
  return BigInt_Equal(&v, &r);
}

// Counts the bits of the order n, not of p; 0 until a key is set.
int ECDSA_GetKeyBits(void* object) {
  ECDSAKey* key = ToKey(object);
  if (!HasCurve(key) || !(key->has_public_key || key->has_private_key)) return 0;
  return BigInt_BitCount(EC_GetN(key->curve));
}

// The text belongs to the curve context, so it lasts until the curve is changed or the key
// deleted.
const char* ECDSA_GetParams(void* object) {
  ECDSAKey* key = ToKey(object);
  if (!HasCurve(key) || !(key->has_public_key || key->has_private_key)) return nullptr;
  return EC_GetOid(key->curve);
}

// The handle stays usable, but needs ECDSA_InitParams again before a key can be set.
bool ECDSA_Reset(void* object) {
  ECDSAKey* key = ToKey(object);
  ForgetCurve(key);
  ForgetKeys(key);
  return true;
}

const CryptAsymmetricInterface kECDSAInterface = {
    .name = "ECDSA",
    .Create = ECDSA_Create,
    .Delete = ECDSA_Delete,
    .InitParams = ECDSA_InitParams,
    .HasPrivateKey = ECDSA_HasPrivateKey,
    .SetPrivateKey = ECDSA_SetPrivateKey,
    .SetPublicKey = ECDSA_SetPublicKey,
    .SetPublicKeyPair = ECDSA_SetPublicKeyPair,
    .PublicKeyEncrypt = ECDSA_PublicKeyEncrypt,
    .Sign = ECDSA_Sign,
    .Verify = ECDSA_Verify,
    .Reset = ECDSA_Reset,
    .GetKeyBits = ECDSA_GetKeyBits,
    .GetParams = ECDSA_GetParams,
};
