// JSON Web Signatures (RFC 7515) in compact serialization: three base64url
// parts joined by "." (protected header, JSON payload, signature).
// JWS_Decode splits such a text, verifies it against a trust store
// (cert-store.h) when asked to, checks time claims of the payload and loads
// the payload into a core::JSON reader (and so into its Dictionary).
//
// The header fixes the verifier: with any of "x5c", "kid", "x5t" or
// "x5t#S256" the store's JWS question (X509IsTrustedJWS) hands out the key;
// otherwise HS256/384/512 take the store's raw key (GetKey) as HMAC secret
// and every other algorithm reads that raw key as a DER SubjectPublicKeyInfo.
// The key's type fixes the algorithm, so that a public key is never an HMAC
// secret and one family's key never checks another's signature: a raw key
// that reads as a SubjectPublicKeyInfo is refused as HMAC secret, RS takes
// RSA keys only and ES only EC keys on the algorithm's own curve; keys must
// also pass CryptAsymmetric_IsStrongEnough. A header naming "crit" is
// refused (no extension is understood), and so is the JSON serialization.
//
// Errors land in the reader's last error: 9 "DecodeSignature" (no well-
// formed compact JWS, also when verification is off) and 10 "Authenticate"
// (verification or a claim failed). A payload that is not JSON fails with
// the reader's own error. Nothing here logs, except the claim checks.
//
// Functions are safe on any thread for readers and stores of their own; a
// store may be shared (stores are asked from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto/hash.h"

struct CertStoreInterface;
struct CryptAsymmetric;

namespace core {
class JSON;
}  // namespace core

// Values of "alg" (matched without regard to case); 0 for a missing or
// unlisted one.
enum JWSAlgorithm : int {
  kJWSAlgorithmUnknown = 0,
  kJWSAlgorithmHS256 = 1,
  kJWSAlgorithmHS384 = 2,
  kJWSAlgorithmHS512 = 3,
  kJWSAlgorithmRS256 = 4,
  kJWSAlgorithmRS384 = 5,
  kJWSAlgorithmRS512 = 6,
  kJWSAlgorithmES256 = 7,
  kJWSAlgorithmES384 = 8,
  kJWSAlgorithmES512 = 9,
};

// One decoded part: bytes allocated through the core allocator with an
// extra zero byte after them (null and 0 when absent).
struct JWSBuffer {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// A split text. Three-part form: `part2` the payload, `part3` the
// signature, `signature_characters` its base64url length. Five-part (JWE)
// form: `header_text` the first part's characters (the additional
// authenticated data), `part2` the encrypted key, `part3` the initialisation
// vector, `extra_text` the undecoded text before the ciphertext's last "."
// (when it holds one), `ciphertext` and `tag`; its `payload_length` is 0, as
// nothing in the system decrypts it.
struct JWSSegments {
  JWSBuffer header_text;
  void* header = nullptr;  // Dictionary of the protected header (owned)
  JWSBuffer part2;
  uint32_t payload_length = 0;
  JWSBuffer part3;
  uint32_t signature_characters = 0;
  JWSBuffer extra_text;
  JWSBuffer ciphertext;
  JWSBuffer tag;
  bool encrypted = false;  // the header has "enc"
};

// Splits the text (RFC 7515 section 7.1, RFC 7516 section 7.1): the header
// part up to the first "." is decoded and read as JSON, with no member name
// twice (section 4); every other part must decode to at least one byte.
// Every part must be the canonical base64url text of its bytes (section 2:
// no padding, no "+" or "/", no bits set after the last byte). False
// (record cleared) otherwise. The record must be empty.
bool JWS_DeserializeAlloc(const char* text, size_t length, JWSSegments* segments);
// Frees every buffer and the header and clears the record; true.
bool JWS_DeserializeFree(JWSSegments* segments);

// The algorithm of a name, without regard to case; 0 for others.
int JWS_AlgorithmFromName(const char* name);
// The header's "alg"; false (alg 0) when missing or unlisted.
bool JWS_HeaderGetAlgorithm(void* header, int* alg);
bool JWS_IsHS(int alg);
bool JWS_IsRS(int alg);
bool JWS_IsES(int alg);
// The digest of an algorithm, null for 0.
const HashInterface* JWS_GetAlgorithmHash(int alg);
// RS256, RS384, RS512 for SHA-256, SHA-384, SHA-512; 0 for any other.
int JWS_GetAlgorithmRS(const HashInterface* digest);
// The curve identifier text for ES256/384/512; null for the others.
const char* JWS_TranslateAlgorithmOid(int alg);
// The base64url digest of the first "x5c" certificate (standard Base64,
// decoded leniently); empty when there is none.
std::string JWS_HeaderBase64ThumbprintFromX5C(void* header, const HashInterface* digest);

// Verifies a signature of `alg` over `input` with a public key whose type
// fits the algorithm (see above). RS: PKCS #1 v1.5 with a DigestInfo; ES: R
// followed by S, exactly 64, 96 or 132 bytes (RFC 7518 section 3.4). False
// for HS and unknown algorithms.
bool JWS_VerifyWithKey(int alg, CryptAsymmetric* key, const uint8_t* input, size_t input_length,
                       const uint8_t* signature, size_t signature_length);

namespace core {

// Time claims of a payload. A check answers whether the payload passes; its
// argument is a bool (false: the claim is required, true: optional) or a
// text (optional).
using JWSClaimArgument = std::variant<bool, std::string>;
using JWSClaimFunction = bool (*)(void* payload, const JWSClaimArgument& argument);

namespace JWSClaim {
// "exp" (seconds since 1970, UTC): fails when now (Time_GetCurrentEncodedGMT)
// is at or after it, logging "JWS claim exp failed validation (%.0f >= %.0f)"
// at DEBUG. A present value that is not a number fails.
bool Exp(void* payload, const JWSClaimArgument& argument);
// "nbf": fails when now is before it ("JWS claim nbf failed validation
// (%.0f < %.0f)"). A present value that is not a number fails.
bool Nbf(void* payload, const JWSClaimArgument& argument);
}  // namespace JWSClaim

class JWSClaims {
 public:
  void Add(JWSClaimFunction function, JWSClaimArgument argument);
  // Runs the checks in order and stops at the first that fails; true
  // without checks.
  bool Validate(void* payload) const;

 private:
  std::vector<std::pair<JWSClaimFunction, JWSClaimArgument>> checks_;
};

}  // namespace core

// Splits (9 on failure), verifies when `verify` is set (10 on failure), loads
// the payload into `json` and, when verifying with claims, validates them on
// its Dictionary (10 on failure, the Dictionary emptied). `store` must not be
// null, also when verification is off; `claims` may be null (with claims the
// reader must have a Dictionary).
bool JWS_Decode(core::JSON* json, const core::JWSClaims* claims, CertStoreInterface* store, const char* text,
                size_t length, bool verify);
