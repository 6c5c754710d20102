/*
 * Provides RSA with PKCS #1 v1.5 padding as a function table over a tagged key object. DER keys go
 * through LoadPublic or LoadPrivate and numeric ones come in directly, but all of them end in
 * Install, the one place that checks and stores a key. Encryption and signing build a padded block
 * as long as the modulus and hand it to Exponentiate; verification raises the signature to the
 * public exponent and examines the resulting block. A null modulus means that no key is loaded,
 * and setting a key drops the previous one first, even if the new one is then refused.
 */
#include "core/crypto/rsa.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/core.h"
#include "core/runtime/memory.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/trust/authenticate-switch.h"

namespace {

constexpr uint32_t kRSATag = 0x8f84840d;
// 8192 bits. Install enforces the limit, and RSA_Verify sizes its stack buffer by it.
constexpr int kMaxModulusBytes = 1024;
// Above this modulus size the public exponent is limited to 64 bits.
constexpr int kSmallModulusBits = 3072;
// A 4096-bit modulus is accepted with the 17-bit exponent 65537 but not with a 65-bit one; a
// 2048-bit modulus would take both.
constexpr int kMaxLargeModulusExponentBits = 64;
// 00, block type, at least eight padding bytes, 00.
constexpr int kMinimumPadding = 11;
constexpr char kRSAEncryptionOid[] = "1.2.840.113549.1.1.1";
constexpr uint8_t kTypeInteger = 2;
constexpr uint8_t kTypeBitString = 3;
constexpr uint8_t kTypeOctetString = 4;

struct RSAKey {
  uint32_t tag;
  // Owned by the key and released by Forget; null while no key is loaded.
  Montgomery* modulus;
  BigInt e;
  BigInt d;
  // Set only by an Install that was given a private exponent, so a public key loaded later clears
  // it.
  bool has_private_key;
};

RSAKey* ToKey(void* object) {
  CHECK_RECORD(object, kRSATag);
  return static_cast<RSAKey*>(object);
}

template <size_t N>
constexpr size_t countof(const uint8_t (&)[N]) {
  return N;
}

// Returns the object to its keyless state; it can be called repeatedly and the object stays
// usable.
void Forget(RSAKey* key) {
  BigInt_MontgomeryDelete(&key->modulus);
  BigInt_Reset(&key->e);
  BigInt_Reset(&key->d);
  key->has_private_key = false;
}

// Installs n, e (and d) after checking them; the object keeps no key when
// they are refused.
bool Install(RSAKey* key, const BigInt* n, const BigInt* e, const BigInt* d) {
  // Done first, so a refusal below leaves no key instead of the old one. RSA_SetPublicKeyPair
  // depends on this, as it does not call Forget itself.
  Forget(key);
  // Montgomery arithmetic needs an odd modulus, and the bit count rules out 1.
  if (n->negative || !BigInt_IsBitSet(n, 0) || BigInt_BitCount(n) < 2 || BigInt_ByteCount(n) > kMaxModulusBytes)
    return false;
  // The exponent must be odd, at least 3 and below n.
  if (e->negative || !BigInt_IsBitSet(e, 0) || BigInt_BitCount(e) < 2 || BigInt_Compare(e, n) >= 0) return false;
  if (BigInt_BitCount(n) > kSmallModulusBits && BigInt_BitCount(e) > kMaxLargeModulusExponentBits) return false;
  // A private exponent has to lie between 1 and n - 1; null stands for a public key and is
  // accepted.
  if (d != nullptr && (d->negative || BigInt_IsZero(d) || BigInt_Compare(d, n) >= 0)) return false;
  key->modulus = BigInt_MontgomeryCreate(n);
  BigInt_Copy(&key->e, e);
  if (d != nullptr) {
    BigInt_Copy(&key->d, d);
    key->has_private_key = true;
  }
  return true;
}

// The first top-level element of a decoded buffer.
ASN1* First(ASN1* root) { return ASN1_GetElement(root, 0); }

// Tells a key wrapped with an algorithm identifier from a bare one. A missing node counts as not
// found, which sends the loaders down the bare-key path.
bool FindRSAEncryption(ASN1* node) {
  ASN1* found = nullptr;
  return node != nullptr && ASN1_Find(node, kRSAEncryptionOid, 1, &found) && found != nullptr;
}

// Accepts two layouts: a SubjectPublicKeyInfo, whose bit string holds the actual key, and a bare
// sequence of n and e. The wrapped form is unpacked by calling itself on the content.
bool LoadPublic(RSAKey* key, const uint8_t* der, int32_t length) {
  if (der == nullptr || length <= 0) return false;
  ASN1* root = ASN1_Create();
  bool ok = false;
  if (ASN1_Decode(root, der, length)) {
    ASN1* element = First(root);
    if (FindRSAEncryption(ASN1_GetElement(element, 0))) {
      ASN1* bits = ASN1_GetElement(element, 1);
      // The first content byte of a DER bit string counts its unused bits, so the key begins one
      // byte later. More than one byte is needed for anything to be left.
      if (ASN1_GetType(bits) == kTypeBitString && ASN1_GetValueSize(bits) > 1)
        ok = LoadPublic(key, ASN1_GetValuePtr(bits) + 1, ASN1_GetValueSize(bits) - 1);
    } else {
      BigInt n, e;
      if (ASN1_ParseBigInt(ASN1_GetElement(element, 0), &n) && ASN1_ParseBigInt(ASN1_GetElement(element, 1), &e))
        ok = Install(key, &n, &e, nullptr);
    }
  }
  // Deleted after the nested call, which reads bytes through a pointer obtained from this tree.
  ASN1_Delete(root);
  return ok;
}

// Mirrors LoadPublic for private keys. In the wrapped PKCS #8 form the algorithm is element 1 and
// the key sits in the octet string after it; the bare PKCS #1 form holds a version, n, e and d.
bool LoadPrivate(RSAKey* key, const uint8_t* der, int32_t length) {
  if (der == nullptr || length <= 0) return false;
  ASN1* root = ASN1_Create();
  bool ok = false;
  if (ASN1_Decode(root, der, length)) {
    ASN1* element = First(root);
    if (FindRSAEncryption(ASN1_GetElement(element, 1))) {
      ASN1* octets = ASN1_GetElement(element, 2);
      if (ASN1_GetType(octets) == kTypeOctetString)
        ok = LoadPrivate(key, ASN1_GetValuePtr(octets), ASN1_GetValueSize(octets));
    } else {
      BigInt n, e, d;
      // Element 0 is the version, which only has to be an integer. The elements after d, such as
      // the primes, are not read, so private operations use d alone.
      if (ASN1_GetType(ASN1_GetElement(element, 0)) == kTypeInteger &&
          ASN1_ParseBigInt(ASN1_GetElement(element, 1), &n) && ASN1_ParseBigInt(ASN1_GetElement(element, 2), &e) &&
          ASN1_ParseBigInt(ASN1_GetElement(element, 3), &d))
        ok = Install(key, &n, &e, &d);
    }
  }
  ASN1_Delete(root);
  return ok;
}

// DER DigestInfo of a digest, with NULL parameters or without.
struct DigestAlgorithm {
  int32_t digest_length;
  uint8_t oid_length;
  uint8_t oid[9];  // the OBJECT IDENTIFIER's value bytes
};

constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {.digest_length = 16, .oid_length = 8, .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05}},  // md5
    {.digest_length = 20, .oid_length = 5, .oid = {0x2b, 0x0e, 0x03, 0x02, 0x1a}},                    // sha1
    {.digest_length = 32, .oid_length = 9, .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},  // sha256
    {.digest_length = 48, .oid_length = 9, .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},  // sha384
    {.digest_length = 64, .oid_length = 9, .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},  // sha512
};

// Builds the DER bytes by hand. For SHA-256 with NULL the inner sequence is 2 + 9 + 2 = 13 bytes
// and the outer one 2 + 13 + 2 + 32 = 49, giving 51 bytes in all. Single-byte lengths suffice
// because the largest case, SHA-512, has 81, below the DER limit of 127.
std::vector<uint8_t> DigestInfo(const DigestAlgorithm& algorithm, const uint8_t* digest, bool with_null) {
  const uint8_t oid_length = algorithm.oid_length;
  const uint8_t algorithm_length = uint8_t(2 + oid_length + (with_null ? 2 : 0));
  const uint8_t digest_length = uint8_t(algorithm.digest_length);
  std::vector<uint8_t> info = {0x30, uint8_t(2 + algorithm_length + 2 + digest_length), 0x30, algorithm_length,
                               0x06, oid_length};
  info.insert(info.end(), algorithm.oid, algorithm.oid + oid_length);
  if (with_null) info.insert(info.end(), {0x05, 0x00});
  info.insert(info.end(), {0x04, digest_length});
  info.insert(info.end(), digest, digest + digest_length);
  return info;
}

// Compares with freshly built encodings instead of parsing `t`, so extra bytes or another encoding
// of the same digest do not match. The digest's length selects the algorithm; an unlisted length
// gives false.
bool DigestInfoMatches(const uint8_t* t, size_t t_length, const uint8_t* digest, int32_t digest_length) {
  for (const DigestAlgorithm& algorithm : kDigestAlgorithms) {
    if (algorithm.digest_length != digest_length) continue;
    for (bool with_null : {true, false}) {
      const std::vector<uint8_t> expected = DigestInfo(algorithm, digest, with_null);
      if (expected.size() == t_length && std::memcmp(expected.data(), t, t_length) == 0) return true;
    }
  }
  return false;
}

// out = block^exponent mod n in exactly k bytes; the block is wiped.
void Exponentiate(const RSAKey* key, uint8_t* block, int k, const BigInt* exponent, uint8_t* out) {
  BigInt m, c;
  BigInt_ImportBinary(&m, block, k);
  // The padded plaintext is no longer needed once imported. explicit_bzero is used because a plain
  // memset on a dying buffer may be optimised away.
  explicit_bzero(block, size_t(k));
  BigInt_MontgomeryPower(&c, &m, exponent, key->modulus);
  // The fixed size keeps leading zero bytes, so the output has k bytes even when the number is
  // shorter.
  BigInt_ExportBinaryFixedSize(&c, out, k);
}

}  // namespace

void* RSA_Create() {
  void* block = MEMORY_ALLOC(sizeof(RSAKey), kMemoryZeroFill);
  // Placement new constructs the BigInt members in the raw block; RSA_Delete has to run the
  // destructor by hand for the same reason.
  return new (block) RSAKey{kRSATag, nullptr, {}, {}, false};
}

void RSA_Delete(void** object) {
  CHECK_POINTER(object);
  RSAKey* key = ToKey(*object);
  Forget(key);
  key->~RSAKey();
  MEMORY_FREE(key);
  *object = nullptr;
}

bool RSA_InitParams(void* object, const char*) {
  ToKey(object);
  return true;
}

bool RSA_HasPrivateKey(void* object) { return ToKey(object)->has_private_key; }

bool RSA_SetPrivateKey(void* object, const uint8_t* der, int32_t length) {
  RSAKey* key = ToKey(object);
  // Needed besides the one in Install, because DER that cannot be parsed never gets that far and
  // would leave the old key active.
  Forget(key);
  return LoadPrivate(key, der, length);
}

bool RSA_SetPublicKey(void* object, const uint8_t* der, int32_t length) {
  RSAKey* key = ToKey(object);
  Forget(key);
  return LoadPublic(key, der, length);
}

bool RSA_SetPublicKeyPair(void* object, const BigInt* e, const BigInt* n) {
  RSAKey* key = ToKey(object);
  CHECK_RECORD(e, kBigIntTag);
  CHECK_RECORD(n, kBigIntTag);
  // The arguments change places here: this function takes e before n, Install takes n before e.
  return Install(key, n, e, nullptr);
}

bool RSA_PublicKeyEncrypt(void* object, const uint8_t* message, int32_t length, uint8_t* out, int32_t capacity,
                          int32_t* written) {
  RSAKey* key = ToKey(object);
  CHECK_POINTER(written);
  *written = 0;
  // Encrypting without a key stops the process, whereas RSA_Sign answers false.
  CHECK_POINTER(key->modulus);
  const int k = BigInt_MontgomeryGetModuloByteCount(key->modulus);
  // With a 256-byte modulus a message may have up to 245 bytes. For a modulus under 11 bytes the
  // limit is negative and every length is refused. The capacity must exceed k, so 256 bytes would
  // not do.
  if (length < 0 || length > k - kMinimumPadding || k >= capacity) return false;
  if (length > 0) CHECK_POINTER(message);
  CHECK_POINTER(out);
  // The vector starts zeroed, which supplies both the leading 00 and the separator before the
  // message. The leading 00 keeps the block's value below the modulus.
  std::vector<uint8_t> block(static_cast<size_t>(k));
  const int pad = k - length;
  block[1] = 0x02;
  // For k = 256 and a 48-byte message, `pad` is 208: bytes 2 to 206 are random, byte 207 is the
  // separator and the message starts at 208.
  Memory_CryptFill(block.data() + 2, size_t(pad - 3));
  for (int i = 2; i < pad - 1; i++)
    if (block[size_t(i)] == 0) block[size_t(i)] = 0x01;
  if (length > 0) std::memcpy(block.data() + pad, message, size_t(length));
  Exponentiate(key, block.data(), k, &key->e, out);
  *written = k;
  return true;
}

// Puts `block_content` into the block as given. The caller supplies the whole DigestInfo when the
// verifier expects one; a bare digest matches only kCryptAsymmetricFormatDigest.
bool RSA_Sign(void* object, const uint8_t* block_content, int32_t length, uint8_t* out, int32_t capacity,
              int32_t* written) {
  RSAKey* key = ToKey(object);
  CHECK_POINTER(written);
  *written = 0;
  if (key->modulus == nullptr || !key->has_private_key) return false;
  const int k = BigInt_MontgomeryGetModuloByteCount(key->modulus);
  if (length < 0 || length > k - kMinimumPadding || k >= capacity) return false;
  if (length > 0) CHECK_POINTER(block_content);
  CHECK_POINTER(out);
  // Starting from 0xff leaves just the two header bytes, the separator and the content to fill in.
  std::vector<uint8_t> block(size_t(k), 0xff);
  const int pad = k - length;
  block[0] = 0x00;
  block[1] = 0x01;
  block[size_t(pad - 1)] = 0x00;
  if (length > 0) std::memcpy(block.data() + pad, block_content, size_t(length));
  Exponentiate(key, block.data(), k, &key->d, out);
  *written = k;
  return true;
}

bool RSA_Verify(void* object, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                int32_t signature_length, int format) {
  RSAKey* key = ToKey(object);
  if (!Authenticate_Enabled()) return true;
  if (key->modulus == nullptr) return false;
  uint8_t block[kMaxModulusBytes];
  if (digest_length < 0) return false;
  const size_t digest_size = size_t(digest_length);
  CHECK_ASSERT(digest_size < countof(block), "RSA digest overflow");
  if (signature == nullptr || (digest_length > 0 && digest == nullptr)) return false;
  const int k = BigInt_MontgomeryGetModuloByteCount(key->modulus);
  // A signature has exactly the length of the modulus, leading zeros included.
  if (k > kMaxModulusBytes || signature_length != k) return false;
  BigInt s, em;
  BigInt_ImportBinary(&s, signature, signature_length);
  // Values from n upwards are refused, since s and s + n would give the same result and one
  // signature would have several forms.
  if (BigInt_Compare(&s, BigInt_MontgomeryGetModulo(key->modulus)) >= 0) return false;
  BigInt_MontgomeryPower(&em, &s, &key->e, key->modulus);
  BigInt_ExportBinaryFixedSize(&em, block, k);
  if (block[0] != 0x00 || block[1] != 0x01) return false;
  int at = 2;
  while (at < k && block[at] == 0xff) at++;
  // At least eight ff bytes are required, and the bound is tested before block[at] is read. With k
  // = 256 and a 51-byte DigestInfo there are 202 of them, so `at` is 204.
  if (at - 2 < 8 || at >= k || block[at] != 0x00) return false;
  const uint8_t* t = block + at + 1;
  // Everything after the separator belongs to the content: 256 - 204 - 1 = 51 in that example.
  // Both comparisons below cover all of it, so no trailing bytes go unnoticed.
  const size_t t_length = size_t(k - at - 1);
  if (format == kCryptAsymmetricFormatDigest)
    return t_length == size_t(digest_length) && std::memcmp(t, digest, t_length) == 0;
  return DigestInfoMatches(t, t_length, digest, digest_length);
}

bool RSA_Reset(void* object) {
  Forget(ToKey(object));
  return true;
}

int RSA_GetKeyBits(void* object) {
  RSAKey* key = ToKey(object);
  if (key->modulus == nullptr) return 0;
  // Counts the modulus's significant bits, which need not be a multiple of 8.
  return BigInt_BitCount(BigInt_MontgomeryGetModulo(key->modulus));
}

const CryptAsymmetricInterface kRSAInterface = {
    .name = "RSA",
    .Create = RSA_Create,
    .Delete = RSA_Delete,
    .InitParams = RSA_InitParams,
    .HasPrivateKey = RSA_HasPrivateKey,
    .SetPrivateKey = RSA_SetPrivateKey,
    .SetPublicKey = RSA_SetPublicKey,
    .SetPublicKeyPair = RSA_SetPublicKeyPair,
    .PublicKeyEncrypt = RSA_PublicKeyEncrypt,
    .Sign = RSA_Sign,
    .Verify = RSA_Verify,
    .Reset = RSA_Reset,
    .GetKeyBits = RSA_GetKeyBits,
};
