// The key-set store: members of a JSON Web Key Set as pinned certificates
// and as keys that verify JSON Web Signatures.
#include "core/trust/cert-store-jwks.h"

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "core/core.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/ecdsa.h"
#include "core/crypto/rsa.h"
#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"
#include "core/trust/x509.h"

// Answers trust questions from a JSON Web Key Set held as a dictionary. TrustsCertificate and
// TrustsSigner reduce their input to an algorithm and some identifying strings, and search the set
// with MemberFromJWKSProperty; the signer path goes on to build a public key with KeyFromMember.
// Searches, and the reading of what they find, run under the shared lock, because
// CertStoreJWKS_SetJWKSHandle changes the same dictionary in place under the exclusive one. Handle
// and embedded record share one reference count, and DeleteStore frees both together.
struct CertStoreJWKS {
  ClassStruct header;
  CertStoreInterface record;
  void* keys;  // the key set (owned Dictionary)
  std::shared_mutex lock;
};

namespace {

CertStoreJWKS* ToStore(void* handle) {
  CHECK_CLASS(handle, kCertStoreJWKSClassTag);
  return static_cast<CertStoreJWKS*>(handle);
}

// Runs for the last reference. The destructor is called by hand because the object was built with
// placement new in a MEMORY_ALLOC block, and the raw keys pointer needs its own release first.
bool DeleteStore(void** location) {
  CHECK_POINTER(location);
  CertStoreJWKS* store = ToStore(*location);
  Dictionary_Release(&store->keys);
  store->~CertStoreJWKS();
  MEMORY_FREE(store);
  *location = nullptr;
  return true;
}

// The value of a string field, or null.
const char* StringField(void* member, const char* key) {
  int type = 0;
  const char* value = nullptr;
  // A field of another JSON type counts as absent: a numeric kid gives null, not its digits.
  if (!Dictionary_GetTypeByKey(member, key, &type) || type != kDictionaryTypeString ||
      !Dictionary_GetStringPtrByKey(member, key, &value))
    return nullptr;
  return value;
}

// RFC 7518 section 6.2.1.1 names of the algorithms' curves.
const char* CurveName(int alg) {
  switch (alg) {
    case kJWSAlgorithmES256: return "P-256";
    case kJWSAlgorithmES384: return "P-384";
    case kJWSAlgorithmES512: return "P-521";
    default: return nullptr;
  }
}

// A present "kty" (and "crv") must name the algorithm's family (and curve),
// so that a member never serves as another kind of key.
bool FitsAlgorithm(void* member, int alg) {
  if (Dictionary_ContainsKey(member, "kty")) {
    const char* kty = StringField(member, "kty");
    if (kty == nullptr || std::strcmp(kty, JWS_IsES(alg) ? "EC" : "RSA") != 0) return false;
  }
  if (Dictionary_ContainsKey(member, "crv")) {
    const char* crv = StringField(member, "crv");
    // The family test comes first because CurveName gives null outside ES, and strcmp must not get
    // a null. An RS member with any crv at all is therefore refused.
    if (!JWS_IsES(alg) || crv == nullptr || std::strcmp(crv, CurveName(alg)) != 0) return false;
  }
  return true;
}

// The first signing member of `alg` whose string `field` equals `value`.
void* MemberFromJWKSProperty(void* keys, int alg, const char* field, const std::string& value) {
  void* list = nullptr;
  void* item = nullptr;
  if (!Dictionary_GetListByKey(keys, "keys", &list) || !Dictionary_ItemGetFirst(list, &item)) return nullptr;
  do {
    void* member = nullptr;
    // In a do-while, continue jumps to the loop condition, so a skipped item still moves on to the
    // next one.
    if (Dictionary_ItemGetType(list, item) != kDictionaryTypeDictionary ||
        !Dictionary_ItemGetDictionaryHandle(list, item, &member))
      continue;
    const char* use = StringField(member, "use");
    const char* found = StringField(member, field);
    if (use != nullptr && std::strcmp(use, "sig") == 0 && JWS_AlgorithmFromName(StringField(member, "alg")) == alg &&
        found != nullptr && value == found && FitsAlgorithm(member, alg))
      return member;
  } while (Dictionary_ItemGetNext(list, item, &item));
  return nullptr;
}

// Decodes a base64url field to a number: AQAB becomes the bytes 01 00 01, the exponent 65537. A
// missing field or one that decodes to nothing fails, and the size is checked before the cast to
// int.
bool ReadInteger(void* member, const char* field, BigInt* value) {
  const char* text = StringField(member, field);
  if (text == nullptr) return false;
  const std::vector<uint8_t> bytes = core::Base64::UrlDecode(text);
  return !bytes.empty() && bytes.size() <= INT32_MAX && BigInt_ImportBinary(value, bytes.data(), int(bytes.size()));
}

// The member's public key for `alg`, or null.
CryptAsymmetric* KeyFromMember(void* member, int alg) {
  const bool ec = JWS_IsES(alg);
  if (!ec && !JWS_IsRS(alg)) return nullptr;
  BigInt a;
  BigInt b;
  if (!ReadInteger(member, ec ? "x" : "e", &a) || !ReadInteger(member, ec ? "y" : "n", &b)) return nullptr;
  CryptAsymmetric* key = CryptAsymmetric_Create();
  CryptAsymmetric_ResetInterface(key, ec ? &kECDSAInterface : &kRSAInterface);
  // The steps run left to right and stop at the first failure: the EC curve has to be set before
  // its point, and the strength test needs the finished key.
  const bool built = (!ec || CryptAsymmetric_InitParams(key, JWS_TranslateAlgorithmOid(alg))) &&
                     CryptAsymmetric_SetPublicKeyPair(key, &a, &b) && CryptAsymmetric_IsStrongEnough(key);
  // The null result for a failed build relies on the release clearing key.
  if (!built) CryptAsymmetric_Release(&key);
  return key;
}

std::string Thumbprint(X509* certificate, const HashInterface* digest) {
  uint8_t bytes[HASH_MAXSIZE];
  if (!X509_Thumbprint(certificate, digest, bytes, sizeof bytes)) return {};
  return core::Base64::UrlEncode(std::span<const uint8_t>(bytes, digest->kDigestSize));
}

bool TrustsCertificate(CertStoreInterface*, void* user, X509* certificate, bool*) {
  CertStoreJWKS* store = ToStore(user);
  const HashInterface* digest = nullptr;
  if (!X509_GetHashInterface(certificate, &digest)) return false;
  const int rs = JWS_GetAlgorithmRS(digest);
  if (rs == kJWSAlgorithmUnknown) return false;
  // Relies on the RS and ES constants running in the same digest order. For SHA-384, rs is RS384,
  // and adding the distance from RS256 to ES256 gives ES384.
  const int algorithms[] = {rs, rs + (kJWSAlgorithmES256 - kJWSAlgorithmRS256)};
  const std::string s256 = Thumbprint(certificate, &kSHA256HashInterface);
  const std::string s1 = Thumbprint(certificate, &kSHA1HashInterface);
  std::shared_lock guard(store->lock);
  for (const auto& [field, value] : {std::pair{"x5t#S256", &s256}, std::pair{"x5t", &s1}}) {
    // Thumbprint returns an empty string on failure, which would match a member whose field is an
    // empty string.
    if (value->empty()) continue;
    for (int alg : algorithms)
      if (MemberFromJWKSProperty(store->keys, alg, field, *value) != nullptr) return true;
  }
  return false;
}

bool TrustsSigner(CertStoreInterface*, void* user, void* header, CryptAsymmetric** key, bool*) {
  CertStoreJWKS* store = ToStore(user);
  int alg = kJWSAlgorithmUnknown;
  if (!JWS_HeaderGetAlgorithm(header, &alg) || JWS_IsHS(alg)) return false;
  // The candidates in the order they are tried: header field, member field.
  std::pair<std::string, const char*> candidates[5];
  // Three header fields and two x5c thumbprints can fill the five slots exactly; another source
  // needs a larger array.
  int count = 0;
  for (const char* field : {"kid", "x5t#S256", "x5t"}) {
    int type = 0;
    const char* value = nullptr;
    if (Dictionary_GetTypeByKey(header, field, &type) && type == kDictionaryTypeString &&
        Dictionary_GetStringPtrByKey(header, field, &value))
      candidates[count++] = {value, field};
  }
  // The header's certificate only helps to find a pinned member. The key handed out is built from
  // that member, not taken from the certificate.
  if (Dictionary_ContainsKey(header, "x5c")) {
    candidates[count++] = {JWS_HeaderBase64ThumbprintFromX5C(header, &kSHA256HashInterface), "x5t#S256"};
    candidates[count++] = {JWS_HeaderBase64ThumbprintFromX5C(header, &kSHA1HashInterface), "x5t"};
  }
  std::shared_lock guard(store->lock);
  for (int i = 0; i < count; ++i) {
    if (candidates[i].first.empty()) continue;
    void* member = MemberFromJWKSProperty(store->keys, alg, candidates[i].second, candidates[i].first);
    if (member == nullptr) continue;
    *key = KeyFromMember(member, alg);
    // When a matching member yields no usable key, the next candidate still gets its turn, such as
    // x5t after a kid whose member lacks n.
    if (*key != nullptr) return true;
  }
  return false;
}

}  // namespace

CertStoreJWKS* CertStoreJWKS_Create() {
  void* block = MEMORY_ALLOC(sizeof(CertStoreJWKS), kMemoryZeroFill);
  CertStoreJWKS* store = new (block) CertStoreJWKS{};
  store->header = ClassStruct(kCertStoreJWKSClassTag, DeleteStore);
  store->keys = Dictionary_Create();
  CertStoreInterface_Init(&store->record);
  CertStoreInterface_SetHandleReferenceCallbacks(&store->record, store);
  CertStoreInterface_SetX509IsTrustedCallback(&store->record, store, TrustsCertificate);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&store->record, store, TrustsSigner);
  return store;
}

bool CertStoreJWKS_SetJWKSHandle(CertStoreJWKS* store, void* dictionary) {
  ToStore(store);
  CHECK_POINTER(dictionary);
  std::unique_lock guard(store->lock);
  Dictionary_Sync(store->keys, dictionary, nullptr, nullptr);
  return true;
}

CertStoreInterface* CertStoreJWKS_GetInterfaceHandle(CertStoreJWKS* store) {
  Class_AddRef(ToStore(store));
  return &store->record;
}

int CertStoreJWKS_Release(CertStoreJWKS** store) {
  CHECK_POINTER(store);
  ToStore(*store);
  return Class_Release(reinterpret_cast<void**>(store));
}
