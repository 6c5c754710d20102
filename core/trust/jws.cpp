// Splitting compact JWS texts, the algorithm table and signature checks with
// public keys.
#include "core/trust/jws.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/ecdsa.h"
#include "core/crypto/rsa.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/text/base64.h"
#include "core/text/str.h"

namespace {

// Splits compact texts into decoded parts and checks RS and ES signatures with public keys.
// Splitting reads the header first, because its "enc" member decides between the three-part and
// the five-part form; any failure on the way frees what was filled so far. One table, indexed by
// the algorithm value, gives the name, digest, curve and signature length to the lookups and to
// the signature check. That check hashes the input, matches the key's type to the algorithm and,
// for ES, rewrites the raw signature as DER before handing it to the key.
struct AlgorithmRow {
  const char* name;
  const HashInterface* digest;
  const char* curve;
  uint32_t signature_length;  // ES: R and S together; 0 for the others
};

// Indexed by JWSAlgorithm.
const AlgorithmRow kAlgorithms[] = {
    {"Unknown", nullptr, nullptr, 0},
    {"HS256", &kSHA256HashInterface, nullptr, 0},
    {"HS384", &kSHA384HashInterface, nullptr, 0},
    {"HS512", &kSHA512HashInterface, nullptr, 0},
    {"RS256", &kSHA256HashInterface, nullptr, 0},
    {"RS384", &kSHA384HashInterface, nullptr, 0},
    {"RS512", &kSHA512HashInterface, nullptr, 0},
    {"ES256", &kSHA256HashInterface, "1.2.840.10045.3.1.7", 64},
    {"ES384", &kSHA384HashInterface, "1.3.132.0.34", 96},
    {"ES512", &kSHA512HashInterface, "1.3.132.0.35", 132},
};
// Taken from the table, so a new row needs an enum value at the same position; the lookups index
// by that value without searching.
constexpr int kAlgorithmCount = int(sizeof kAlgorithms / sizeof kAlgorithms[0]);

// Each DER element of an ES signature and the SEQUENCE stay within this.
constexpr int32_t kMaxDerSignature = 320;

// Guards table access: 0, negative values and values past the last row are all refused.
bool Known(int alg) { return alg > kJWSAlgorithmUnknown && alg < kAlgorithmCount; }

void FreeBuffer(JWSBuffer* buffer) {
  if (buffer->bytes != nullptr) MEMORY_FREE(buffer->bytes);
  *buffer = JWSBuffer{};
}

// Copies the bytes with a zero byte after them.
JWSBuffer CopyBuffer(const void* bytes, size_t length) {
  JWSBuffer buffer;
  // The extra byte means a zero length still gives a non-null buffer holding just the terminator.
  // The copy is skipped then, as the source may be null.
  buffer.bytes = static_cast<uint8_t*>(MEMORY_ALLOC(length + 1, kMemoryZeroFill));
  if (length > 0) std::memcpy(buffer.bytes, bytes, length);
  buffer.length = uint32_t(length);
  return buffer;
}

// Decodes one base64url part; false when it yields no bytes or is not the
// one canonical text of its bytes (RFC 7515 section 2: no padding, no "+"
// or "/", no bits set after the last byte), so that one signature has one
// text.
bool DecodePart(std::string_view text, JWSBuffer* out) {
  const std::vector<uint8_t> bytes = core::Base64::UrlDecode(std::string(text));
  // Encoding the bytes again and comparing catches every other spelling. "QQ" and "QR" both carry
  // the byte 0x41, but "QR" has spare bits set and encodes back as "QQ", so it is refused.
  if (bytes.empty() || bytes.size() > UINT32_MAX || core::Base64::UrlEncode(bytes) != text) return false;
  *out = CopyBuffer(bytes.data(), bytes.size());
  return true;
}

// Whether a member name of the header object stands twice (RFC 7515
// section 4: names are unique).
bool HasRepeatedMember(void* header) {
  std::vector<std::string> names;
  void* item = nullptr;
  // Only the top level of the header is walked, and names are compared with regard to case, so
  // "alg" and "Alg" are two different members here.
  for (bool more = Dictionary_ItemGetFirst(header, &item); more && item != nullptr;
       more = Dictionary_ItemGetNext(header, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(header, item);
    if (!key) continue;
    if (std::find(names.begin(), names.end(), *key) != names.end()) return true;
    names.push_back(*key);
  }
  return false;
}

bool ReadHeader(std::string_view text, JWSSegments* segments) {
  JWSBuffer decoded;
  if (!DecodePart(text, &decoded)) return false;
  // The Dictionary is stored in the record before loading, so that the caller's cleanup releases
  // it when the JSON or the name check fails.
  segments->header = Dictionary_Create();
  core::JSON json(segments->header);
  const bool loaded = json.Load(decoded.bytes, decoded.length);
  FreeBuffer(&decoded);
  return loaded && !HasRepeatedMember(segments->header);
}

bool SplitSigned(std::string_view rest, JWSSegments* segments) {
  // Splitting at the last "." leaves any surplus one inside the payload text. A base64url encoding
  // never contains ".", so DecodePart then refuses a text with four parts.
  const size_t last = rest.rfind('.');
  if (last == std::string_view::npos) return false;
  if (!DecodePart(rest.substr(0, last), &segments->part2)) return false;
  segments->payload_length = segments->part2.length;
  const std::string_view signature = rest.substr(last + 1);
  if (!DecodePart(signature, &segments->part3)) return false;
  // Kept in encoded characters, not bytes, because the verifier subtracts it from the text's
  // length to find the signed input.
  segments->signature_characters = uint32_t(signature.size());
  return true;
}

bool SplitEncrypted(std::string_view header_text, std::string_view rest, JWSSegments* segments) {
  segments->encrypted = true;
  segments->header_text = CopyBuffer(header_text.data(), header_text.size());
  const size_t key_end = rest.find('.');
  if (key_end == std::string_view::npos) return false;
  const size_t iv_end = rest.find('.', key_end + 1);
  const size_t last = rest.rfind('.');
  // At least three separators are needed after the header. With "k.i.c.t" they stand at 1, 3 and 5
  // and the ciphertext is "c"; with "k.i.t" the last equals the second, at 3, and the text is
  // refused.
  if (iv_end == std::string_view::npos || last <= iv_end) return false;
  if (!DecodePart(rest.substr(0, key_end), &segments->part2)) return false;
  if (!DecodePart(rest.substr(key_end + 1, iv_end - key_end - 1), &segments->part3)) return false;
  std::string_view ciphertext = rest.substr(iv_end + 1, last - iv_end - 1);
  const size_t inner = ciphertext.rfind('.');
  // Surplus parts in the middle are kept undecoded: "x.c" gives the extra text "x" and the
  // ciphertext "c".
  if (inner != std::string_view::npos) {
    segments->extra_text = CopyBuffer(ciphertext.data(), inner);
    ciphertext.remove_prefix(inner + 1);
  }
  if (!DecodePart(ciphertext, &segments->ciphertext)) return false;
  return DecodePart(rest.substr(last + 1), &segments->tag);
}

// Builds the DER SEQUENCE of two INTEGERs from R followed by S.
bool DerSignature(const uint8_t* signature, size_t length, uint8_t* sequence, int32_t* written) {
  // Both halves have the same size, as the caller has already checked the exact length: 32 bytes
  // each for ES256, 66 for ES512.
  const int half = int(length / 2);
  const uint8_t* halves[2] = {signature, signature + half};
  for (const uint8_t* bytes : halves) {
    BigInt value;
    uint8_t element[kMaxDerSignature] = {};
    if (!BigInt_ImportBinary(&value, bytes, half) ||
        !ASN1_EncodeBigInt(nullptr, &value, element, kMaxDerSignature))
      return false;
    // Tag byte, length byte, then the content. One length byte is enough because the longest half
    // is 66 bytes, or 67 with the zero that DER puts before a set top bit. A 32-byte R with its
    // top bit set becomes 33 content bytes, so 35 in all.
    const int32_t element_length = 2 + element[1];
    // The sequence grows in place with each call, so R must be added before S.
    if (!ASN1_EncodeSequenceAddNode(nullptr, sequence, kMaxDerSignature, element, element_length, written))
      return false;
  }
  return true;
}

}  // namespace

bool JWS_DeserializeFree(JWSSegments* segments) {
  CHECK_POINTER(segments);
  // Absent buffers are skipped and freed ones cleared, so this also works on a half-filled record
  // and when called twice.
  for (JWSBuffer* buffer : {&segments->header_text, &segments->part2, &segments->part3, &segments->extra_text,
                            &segments->ciphertext, &segments->tag})
    FreeBuffer(buffer);
  if (segments->header != nullptr) Dictionary_Release(&segments->header);
  *segments = JWSSegments{};
  return true;
}

bool JWS_DeserializeAlloc(const char* text, size_t length, JWSSegments* segments) {
  CHECK_POINTER(text);
  CHECK_POINTER(segments);
  const std::string_view all(text, length);
  const size_t first = all.find('.');
  // The record must come in empty: its fields are overwritten without freeing what they held.
  bool ok = first != std::string_view::npos && ReadHeader(all.substr(0, first), segments);
  if (ok) {
    const std::string_view rest = all.substr(first + 1);
    ok = Dictionary_ContainsKey(segments->header, "enc") ? SplitEncrypted(all.substr(0, first), rest, segments)
                                                          : SplitSigned(rest, segments);
  }
  if (!ok) JWS_DeserializeFree(segments);
  return ok;
}

int JWS_AlgorithmFromName(const char* name) {
  if (name == nullptr) return kJWSAlgorithmUnknown;
  // Starts after row 0, so a header that literally says "Unknown" matches no row.
  for (int alg = kJWSAlgorithmHS256; alg < kAlgorithmCount; ++alg)
    if (String_CompareWithoutCase(name, kAlgorithms[alg].name)) return alg;
  return kJWSAlgorithmUnknown;
}

bool JWS_HeaderGetAlgorithm(void* header, int* alg) {
  CHECK_POINTER(header);
  CHECK_POINTER(alg);
  const char* name = nullptr;
  int type = 0;
  *alg = kJWSAlgorithmUnknown;
  // An "alg" that is not a string is treated like a missing one and leaves the value at 0.
  if (Dictionary_GetTypeByKey(header, "alg", &type) && type == kDictionaryTypeString &&
      Dictionary_GetStringPtrByKey(header, "alg", &name))
    *alg = JWS_AlgorithmFromName(name);
  return *alg != kJWSAlgorithmUnknown;
}

// These range tests rely on the enum keeping each family's three values next to each other.
bool JWS_IsHS(int alg) { return alg >= kJWSAlgorithmHS256 && alg <= kJWSAlgorithmHS512; }
bool JWS_IsRS(int alg) { return alg >= kJWSAlgorithmRS256 && alg <= kJWSAlgorithmRS512; }
bool JWS_IsES(int alg) { return alg >= kJWSAlgorithmES256 && alg <= kJWSAlgorithmES512; }

const HashInterface* JWS_GetAlgorithmHash(int alg) { return Known(alg) ? kAlgorithms[alg].digest : nullptr; }

int JWS_GetAlgorithmRS(const HashInterface* digest) {
  // Digests are told apart by address, so only the shared interface objects match, not a copy of
  // one.
  if (digest == &kSHA256HashInterface) return kJWSAlgorithmRS256;
  if (digest == &kSHA384HashInterface) return kJWSAlgorithmRS384;
  if (digest == &kSHA512HashInterface) return kJWSAlgorithmRS512;
  return kJWSAlgorithmUnknown;
}

const char* JWS_TranslateAlgorithmOid(int alg) { return Known(alg) ? kAlgorithms[alg].curve : nullptr; }

std::string JWS_HeaderBase64ThumbprintFromX5C(void* header, const HashInterface* digest) {
  CHECK_POINTER(header);
  CHECK_POINTER(digest);
  void* list = nullptr;
  void* item = nullptr;
  const char* text = nullptr;
  int length = 0;
  // Only the first entry of the list is used; if it is not a string the result is empty, and later
  // entries are not tried.
  if (!Dictionary_GetListByKey(header, "x5c", &list) || !Dictionary_ItemGetFirst(list, &item) ||
      Dictionary_ItemGetType(list, item) != kDictionaryTypeString ||
      !Dictionary_ItemGetBufferPtr(list, item, &text, &length))
    return {};
  const std::vector<uint8_t> der = core::Base64::Decode(std::string_view(text, size_t(length)), true);
  uint8_t thumbprint[HASH_MAXSIZE];
  if (der.empty() || !Hash_QuickDigest(digest, der.data(), der.size(), thumbprint, sizeof thumbprint)) return {};
  // Only the digest's own size is encoded, not the whole buffer: 32 bytes for SHA-256, which gives
  // 43 characters.
  return core::Base64::UrlEncode(std::span<const uint8_t>(thumbprint, digest->kDigestSize));
}

bool JWS_VerifyWithKey(int alg, CryptAsymmetric* key, const uint8_t* input, size_t input_length,
                       const uint8_t* signature, size_t signature_length) {
  CHECK_POINTER(key);
  CHECK_POINTER(input);
  CHECK_POINTER(signature);
  // Must come before the table access below: it also rejects values outside the table, which would
  // index past its ends.
  if (!(JWS_IsRS(alg) || JWS_IsES(alg)) || !CryptAsymmetric_IsStrongEnough(key)) return false;
  const AlgorithmRow& row = kAlgorithms[alg];
  const CryptAsymmetricInterface* family = CryptAsymmetric_GetInterface(key);
  uint8_t digest[HASH_MAXSIZE];
  if (!Hash_QuickDigest(row.digest, input, input_length, digest, sizeof digest)) return false;
  const int32_t digest_length = int32_t(row.digest->kDigestSize);
  if (JWS_IsRS(alg)) {
    // The key's family is checked before use, so an EC key never answers for an RS algorithm. The
    // length check keeps the narrowing to int32_t below from overflowing.
    if (family != &kRSAInterface || signature_length > INT32_MAX) return false;
    return CryptAsymmetric_Verify(key, digest, digest_length, signature, int32_t(signature_length),
                                  kCryptAsymmetricFormatDigestInfo);
  }
  const char* curve = CryptAsymmetric_GetParams(key);
  // The curve must match as well as the family: a key on the ES384 curve is refused for ES256 even
  // though both are EC keys. The exact length, 64 for ES256, is what lets DerSignature cut the
  // bytes in half.
  if (family != &kECDSAInterface || curve == nullptr || std::strcmp(curve, row.curve) != 0 ||
      signature_length != row.signature_length)
    return false;
  uint8_t sequence[kMaxDerSignature] = {};
  int32_t written = 0;
  if (!DerSignature(signature, signature_length, sequence, &written)) return false;
  return CryptAsymmetric_Verify(key, digest, digest_length, sequence, written, kCryptAsymmetricFormatDigestInfo);
}
