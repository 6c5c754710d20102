// JWS_Decode: the three verifiers and the load of the payload.
#include <cstring>
#include <string_view>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hmac.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"

namespace {

// Turns a compact JWS text into a loaded JSON payload, checking the signature first when asked to.
// JWS_Decode splits the text, Verify picks one of three verifiers by the header, and with
// verification on the payload is loaded only once that verifier accepts. The verifiers share one
// record that points into the caller's text and the split segments, so both must outlive it. The
// store supplies the key material, by its JWS question or as raw bytes. Claims come last because
// they are read from the loaded Dictionary.
struct SignedParts {
  int alg;
  const uint8_t* input;  // the text up to its last "."
  size_t input_length;
  const JWSBuffer* signature;
};

// Equal without an early exit, so the time taken tells nothing of where a
// forged signature first differs.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= uint8_t(a[i] ^ b[i]);
  return difference == 0;
}

// A new key from the first element of DER bytes read as a
// SubjectPublicKeyInfo, or null.
CryptAsymmetric* PublicKeyFromDer(const uint8_t* bytes, int length) {
  // The caller owns the returned key and must release it. The ASN.1 tree is deleted on every path,
  // so the key must not be used through it afterwards.
  ASN1* root = ASN1_Create();
  CryptAsymmetric* key = nullptr;
  if (ASN1_Decode(root, bytes, length)) {
    key = CryptAsymmetric_Create();
    if (!CryptAsymmetric_SetPublicKeyFromASN1(key, ASN1_GetElement(root, 0))) CryptAsymmetric_Release(&key);
  }
  ASN1_Delete(root);
  return key;
}

bool VerifyWith(CryptAsymmetric* key, const SignedParts& parts) {
  return JWS_VerifyWithKey(parts.alg, key, parts.input, parts.input_length, parts.signature->bytes,
                           parts.signature->length);
}

bool CertificateStoreVerifier(CertStoreInterface* store, void* header, const SignedParts& parts) {
  CryptAsymmetric* key = nullptr;
  bool denied = false;
  const bool trusted = CertStoreInterface_X509IsTrustedJWS(store, header, &key, &denied);
  bool verified = false;
  if (trusted && !denied) verified = key == nullptr || VerifyWith(key, parts);
  // Released on refusal too, since the store may have set a key and still answered denied.
  if (key != nullptr) CryptAsymmetric_Release(&key);
  return verified;
}

bool HmacVerifier(CertStoreInterface* store, const SignedParts& parts) {
  const uint8_t* secret = nullptr;
  int secret_length = 0;
  if (!CertStoreInterface_GetKey(store, &secret, &secret_length)) return false;
  // A public key is known to everyone: never an HMAC secret.
  if (CryptAsymmetric* key = PublicKeyFromDer(secret, secret_length)) {
    CryptAsymmetric_Release(&key);
    return false;
  }
  const HashInterface* digest = JWS_GetAlgorithmHash(parts.alg);
  // The lengths must agree before the comparison below, which reads a full digest from both sides:
  // 32 bytes for HS256.
  if (parts.signature->length != digest->kDigestSize) return false;
  uint8_t mac[HASH_MAXSIZE];
  if (!HMAC_QuickDigest(digest, parts.input, parts.input_length, secret, size_t(secret_length), mac, sizeof mac))
    return false;
  return ConstantTimeEqual(mac, parts.signature->bytes, digest->kDigestSize);
}

bool KeyVerifier(CertStoreInterface* store, const SignedParts& parts) {
  const uint8_t* der = nullptr;
  int length = 0;
  if (!CertStoreInterface_GetKey(store, &der, &length)) return false;
  CryptAsymmetric* key = PublicKeyFromDer(der, length);
  if (key == nullptr) return false;
  const bool verified = VerifyWith(key, parts);
  CryptAsymmetric_Release(&key);
  return verified;
}

bool Verify(CertStoreInterface* store, const JWSSegments& segments, const char* text, size_t length) {
  // Nothing decrypts the five-part form, and no header extension is
  // understood (RFC 7515 section 4.1.11).
  if (segments.encrypted || Dictionary_ContainsKey(segments.header, "crit")) return false;
  SignedParts parts{};
  if (!JWS_HeaderGetAlgorithm(segments.header, &parts.alg)) return false;
  parts.input = reinterpret_cast<const uint8_t*>(text);
  // The signature covers the encoded text, not the decoded bytes. For "aaaa.bbbb.cccc" this is 14
  // - 4 - 1 = 9, which leaves "aaaa.bbbb".
  parts.input_length = length - segments.signature_characters - 1;
  parts.signature = &segments.part3;
  void* header = segments.header;
  // These fields are looked for before the algorithm family, so an HS256 header with "kid" goes to
  // the store's JWS question and not to the raw secret.
  for (const char* field : {"x5c", "kid", "x5t", "x5t#S256"})
    if (Dictionary_ContainsKey(header, field)) return CertificateStoreVerifier(store, header, parts);
  if (JWS_IsHS(parts.alg)) return HmacVerifier(store, parts);
  return KeyVerifier(store, parts);
}

}  // namespace

bool JWS_Decode(core::JSON* json, const core::JWSClaims* claims, CertStoreInterface* store, const char* text,
                size_t length, bool verify) {
  CHECK_POINTER(json);
  CHECK_POINTER(store);
  CHECK_POINTER(text);
  // Claims are read from the reader's Dictionary.
  if (verify && claims != nullptr) CHECK_POINTER(json->GetDictionary());
  JWSSegments segments;
  if (!JWS_DeserializeAlloc(text, length, &segments)) {
    json->SetLastError(core::JSON::kErrorDecodeSignature);
    return false;
  }
  bool loaded = false;
  if (verify && !Verify(store, segments, text, length)) {
    json->SetLastError(core::JSON::kErrorAuthenticate);
  } else {
    // An encrypted text gets here only with verification off. Its payload length is 0, so an empty
    // text is loaded and the encrypted key in part2 is never read as JSON.
    const char* payload = segments.payload_length > 0 ? reinterpret_cast<const char*>(segments.part2.bytes) : "";
    loaded = json->Load(payload, segments.payload_length);
    if (loaded && verify && claims != nullptr && !claims->Validate(json->GetDictionary())) {
      // The payload is already in the Dictionary, so it is emptied before reporting failure. The
      // error is set after the reset so that it is what the caller finds.
      json->Reset();
      json->SetLastError(core::JSON::kErrorAuthenticate);
      loaded = false;
    }
  }
  JWS_DeserializeFree(&segments);
  return loaded;
}
