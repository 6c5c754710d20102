// Compact JWS: the RFC 7515 examples, splitting, the verifier routes, keys of
// the wrong type and the time claims.
#include "core/trust/jws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/text/base64.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/cert-store-jwks.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "tests/core/trust/jws_vectors.h"
#include "tests/support/fake_time.h"

namespace {

using core::JSON;
using namespace test::jws;

// A key store holding `base64` (standard Base64 of a secret or of DER).
class KeyStore {
 public:
  // Only the interface record outlives the constructor; the key store reference is dropped as soon
  // as the record is taken. The case tables below hold a KeyStore by reference or take its
  // record(), so the record is released once, by the one owner.
  explicit KeyStore(const std::string& base64) {
    CertStoreKey* store = CertStoreKey_Create();
    CertStoreKey_Decode(store, base64.c_str());
    record_ = CertStoreKey_GetInterfaceHandle(store);
    Class_Release(reinterpret_cast<void**>(&store));
  }
  ~KeyStore() { CertStoreInterface_Release(&record_); }
  CertStoreInterface* record() const { return record_; }

 private:
  CertStoreInterface* record_;
};

// What one decode left behind, copied out so that it outlives the target dictionary. `iss` is ""
// when the payload has none or was not loaded, and `empty` tells whether anything at all reached
// the target.
struct Decoded {
  bool ok;
  int error;
  std::string iss;
  bool empty;
};

// Decodes into a fresh dictionary, so no case sees members loaded by an earlier one. With `claims`
// left null, an expired token such as A.1 still verifies.
Decoded Decode(const std::string& text, CertStoreInterface* store, bool verify,
               const core::JWSClaims* claims = nullptr) {
  void* target = Dictionary_Create();
  JSON json(target);
  Decoded out;
  out.ok = JWS_Decode(&json, claims, store, text.data(), text.size(), verify);
  out.error = json.GetLastError();
  const std::optional<std::string>& iss = Dictionary_GetStringByKey(target, "iss");
  // The text is copied here because the dictionary it came from is released before the return.
  out.iss = iss ? *iss : "";
  out.empty = Dictionary_IsEmpty(target);
  Dictionary_Release(&target);
  return out;
}

TEST(JWS, RFC7515ExamplesVerify) {
  const KeyStore hmac(kA1SecretBase64);
  const KeyStore rsa(kA2PublicKeyBase64);
  const KeyStore ec(kA3PublicKeyBase64);
  struct Case {
    const char* name;
    const std::string& token;
    const KeyStore& store;
  } cases[] = {{"A.1 HS256", kA1Token, hmac}, {"A.2 RS256", kA2Token, rsa}, {"A.3 ES256", kA3Token, ec}};
  for (const Case& c : cases) {
    const Decoded d = Decode(c.token, c.store.record(), true);
    EXPECT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.iss, "joe") << c.name;
    // One flipped bit in the signature.
    std::string forged = c.token;
    // The fifth character from the end, not the last, because the last one also carries spare bits
    // that must stay zero for the text to decode. A.1 ends in "OEjXk", so its 'O' becomes 'A': the
    // signature still decodes and the error is kErrorAuthenticate, not kErrorDecodeSignature.
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    const Decoded bad = Decode(forged, c.store.record(), true);
    EXPECT_FALSE(bad.ok) << c.name;
    EXPECT_EQ(bad.error, JSON::kErrorAuthenticate) << c.name;
  }
}

// A key-set store holding one member.
class KeySetStore {
 public:
  // Wraps the member text in a one-element "keys" array. The dictionary is released right after it
  // is handed to the store, and store_ already exists here because its initializer runs before
  // this body.
  explicit KeySetStore(const std::string& member) {
    void* keys = Dictionary_Create();
    JSON json(keys);
    EXPECT_TRUE(json.Load(R"({"keys": [)" + member + "]}"));
    CertStoreJWKS_SetJWKSHandle(store_, keys);
    Dictionary_Release(&keys);
    record_ = CertStoreJWKS_GetInterfaceHandle(store_);
  }
  // Unlike KeyStore, this class holds on to the store as well as the record, so both are released,
  // the record first.
  ~KeySetStore() {
    CertStoreInterface_Release(&record_);
    CertStoreJWKS_Release(&store_);
  }
  CertStoreInterface* record() const { return record_; }

 private:
  CertStoreJWKS* store_ = CertStoreJWKS_Create();
  CertStoreInterface* record_ = nullptr;
};

// The RFC 7520 signatures pass through key sets; their payload is prose, so
// the load after the check is what fails. HS256 never goes through a key set.
TEST(JWS, RFC7520ExamplesThroughKeySets) {
  // `error` also tells how far the decode came: kErrorFieldType means the signature passed and
  // only loading the prose failed, while kErrorAuthenticate means the signature was refused.
  struct Case {
    const char* name;
    const std::string& token;
    const std::string& member;
    int error;
  } cases[] = {{"4.1 RS256", k7520RS256Token, k7520RSAMember, JSON::kErrorFieldType},
               {"4.3 ES512", k7520ES512Token, k7520ECMember, JSON::kErrorFieldType},
               {"4.4 HS256", k7520HS256Token, k7520OctMember, JSON::kErrorAuthenticate}};
  for (const Case& c : cases) {
    const KeySetStore store(c.member);
    EXPECT_EQ(Decode(c.token, store.record(), true).error, c.error) << c.name;
    std::string forged = c.token;
    forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
    // For the RS256 and ES512 rows the error moves from kErrorFieldType to kErrorAuthenticate,
    // which shows that the signature is checked before the payload is loaded.
    EXPECT_EQ(Decode(forged, store.record(), true).error, JSON::kErrorAuthenticate) << c.name;
  }
}

TEST(JWS, RFC7515A1ExpiresOnTheFakeClock) {
  const KeyStore hmac(kA1SecretBase64);
  core::JWSClaims claims;
  // The argument false makes the claim required; in the Claims table below a payload without "exp"
  // fails under it.
  claims.Add(core::JWSClaim::Exp, false);
  {
    // One second before expiry, at 1300819379, the token still passes. The block ends this clock
    // before the next one is set up.
    test::FakeTime clock(1000.0, kA1Exp - 1);
    EXPECT_TRUE(Decode(kA1Token, hmac.record(), true, &claims).ok);
  }
  test::FakeTime clock(1000.0, kA1Exp);  // exp = now fails
  const Decoded d = Decode(kA1Token, hmac.record(), true, &claims);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, JSON::kErrorAuthenticate);
  // The signature itself is good here, yet nothing of the payload may reach the caller once a
  // claim has failed.
  EXPECT_TRUE(d.empty);
  // Claims are not checked without verification.
  EXPECT_TRUE(Decode(kA1Token, hmac.record(), false, &claims).ok);
}

TEST(JWS, NoneAndUnknownAlgorithmsFailOnlyWhenVerifying) {
  const KeyStore hmac(kA1SecretBase64);
  // A.5 as published has an empty signature part: not a well-formed text.
  EXPECT_EQ(Decode(kA5Token, hmac.record(), true).error, JSON::kErrorDecodeSignature);
  // The text is refused while it is split, so turning verification off makes no difference.
  EXPECT_EQ(Decode(kA5Token, hmac.record(), false).error, JSON::kErrorDecodeSignature);
  // "AAAA" decodes to three zero bytes. With a signature part that is not empty the text splits,
  // and the algorithm name alone decides the outcome.
  const std::string none = kA5Token + "AAAA";
  const Decoded verified = Decode(none, hmac.record(), true);
  EXPECT_FALSE(verified.ok);
  EXPECT_EQ(verified.error, JSON::kErrorAuthenticate);
  EXPECT_TRUE(Decode(none, hmac.record(), false).ok);
  // "hs256" is HS256.
  EXPECT_TRUE(Decode(MakeHS(R"({"alg":"hs256"})", R"({"iss":"joe"})", kA1Secret()), hmac.record(), true).ok);
}

// Keys of one type never check another algorithm's signature.
TEST(JWS, KeyTypeFixesTheAlgorithm) {
  const KeyStore rsa(kA2PublicKeyBase64);
  const KeyStore p384(kP384PublicKeyBase64);
  const KeyStore k256(kSecp256k1PublicKeyBase64);
  const KeyStore ec(kA3PublicKeyBase64);
  const KeyStore hmac(kA1SecretBase64);
  // This store is given no key and only serves the x5t row. The table takes its record as a bare
  // pointer, so the record must live until the loop is done.
  CertStoreNull* null_store = CertStoreNull_Create();
  CertStoreInterface* null_record = CertStoreNull_GetInterfaceHandle(null_store);
  // The very bytes the RSA store was built from, used as an HMAC key in the first row. That token
  // would verify if the store handed its key bytes to the HMAC check.
  const std::vector<uint8_t> spki = core::Base64::Decode(kA2PublicKeyBase64, false);
  struct Case {
    const char* name;
    std::string token;
    CertStoreInterface* store;
  } cases[] = {
      // Anyone holds the public key: it is no HMAC secret.
      {"HS256 keyed with the store's SPKI", MakeHS(R"({"alg":"HS256"})", R"({"iss":"joe"})", spki), rsa.record()},
      {"RS256 over an EC key", kA2Token, ec.record()},
      {"ES256 over an RSA key", kA3Token, rsa.record()},
      {"ES256 with a P-384 key", kA3Token, p384.record()},
      {"ES256 with a secp256k1 key", kA3Token, k256.record()},
      {"crit", MakeHS(R"({"alg":"HS256","crit":["exp"],"exp":1})", R"({"iss":"joe"})", kA1Secret()),
       hmac.record()},
      {"kid with HS256 goes to the store", MakeHS(R"({"alg":"HS256","kid":"k"})", R"({"iss":"joe"})", kA1Secret()),
       hmac.record()},
      {"x5t with HS256 goes to the store",
       MakeHS(R"({"alg":"HS256","x5t":"k"})", R"({"iss":"joe"})", kA1Secret()), null_record},
  };
  // Every text in the table is well formed, so kErrorAuthenticate is the one right answer. The
  // crit and kid rows are even signed with the secret in their store: the header member alone
  // causes the refusal.
  for (const Case& c : cases) {
    const Decoded d = Decode(c.token, c.store, true);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_EQ(d.error, JSON::kErrorAuthenticate) << c.name;
  }
  CertStoreInterface_Release(&null_record);
  CertStoreNull_Release(&null_store);
}

TEST(JWS, SplittingTable) {
  const KeyStore hmac(kA1SecretBase64);
  const KeyStore ec(kA3PublicKeyBase64);
  const std::string header = core::Base64::UrlEncode(AsBytes(R"({"alg":"HS256"})"));
  const std::string payload = core::Base64::UrlEncode(AsBytes(R"({"iss":"joe"})"));
  // Everything up to and including the last ".", so that a signature of another length can be
  // appended directly.
  const std::string a3_signing = kA3Token.substr(0, kA3Token.rfind('.') + 1);
  const std::vector<uint8_t> a3_signature = core::Base64::UrlDecode(kA3Token.substr(kA3Token.rfind('.') + 1));
  // An ES256 signature is two 32-byte numbers, 64 bytes in all. One copy loses its last byte and
  // the other gains a zero, so both miss the length by one.
  std::vector<uint8_t> es63(a3_signature.begin(), a3_signature.end() - 1);
  std::vector<uint8_t> es65 = a3_signature;
  es65.push_back(0);
  // The "enc" member selects the five-part form. With this header, three parts are too few and the
  // text counts as malformed.
  const std::string jwe_header = core::Base64::UrlEncode(AsBytes(R"({"alg":"RSA-OAEP","enc":"A256GCM"})"));
  // The rows that fill the signature with 43 letters 'A' give it 32 zero bytes, the length HS256
  // expects, so the empty part is the only thing wrong with them. An unverified_error of 0 means
  // that the decode succeeds.
  struct Case {
    const char* name;
    std::string text;
    const KeyStore& store;
    int verified_error;    // with verification
    int unverified_error;  // without (0: loads)
  } cases[] = {
      {"no dot", header, hmac, JSON::kErrorDecodeSignature, JSON::kErrorDecodeSignature},
      {"empty signature", header + "." + payload + ".", hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
      {"empty payload", header + ".." + std::string(43, 'A'), hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
      {"empty header", "." + payload + "." + std::string(43, 'A'), hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
      {"header not JSON", core::Base64::UrlEncode(AsBytes("{\"alg")) + "." + payload + ".AAAA", hmac,
       JSON::kErrorDecodeSignature, JSON::kErrorDecodeSignature},
      // The payload runs from the first to the last ".", which is no base64url.
      {"four parts", header + "." + payload + "." + payload + ".AAAA", hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
      {"HS256 of 31 bytes", header + "." + payload + "." + core::Base64::UrlEncode(std::vector<uint8_t>(31, 1)),
       hmac, JSON::kErrorAuthenticate, 0},
      {"HS256 of 33 bytes", header + "." + payload + "." + core::Base64::UrlEncode(std::vector<uint8_t>(33, 1)),
       hmac, JSON::kErrorAuthenticate, 0},
      {"ES256 of 63 bytes", a3_signing + core::Base64::UrlEncode(es63), ec, JSON::kErrorAuthenticate, 0},
      {"ES256 of 65 bytes", a3_signing + core::Base64::UrlEncode(es65), ec, JSON::kErrorAuthenticate, 0},
      // Nothing decrypts the five-part form.
      {"five parts", jwe_header + ".AAAA.AAAA.AAAA.AAAA", hmac, JSON::kErrorAuthenticate, JSON::kErrorZeroLength},
      {"five parts with a dotted ciphertext", jwe_header + ".AAAA.AAAA.BBBB.AAAA.AAAA", hmac,
       JSON::kErrorAuthenticate, JSON::kErrorZeroLength},
      {"five-part header, too few parts", jwe_header + ".AAAA.AAAA", hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
      {"JSON serialization", R"({"payload":"e30","signatures":[]})", hmac, JSON::kErrorDecodeSignature,
       JSON::kErrorDecodeSignature},
  };
  for (const Case& c : cases) {
    const Decoded verified = Decode(c.text, c.store.record(), true);
    EXPECT_FALSE(verified.ok) << c.name;
    EXPECT_EQ(verified.error, c.verified_error) << c.name;
    // The second decode separates malformed texts, which fail both ways, from signatures of the
    // wrong length, which matter only when they are checked. The five-part rows fail both ways
    // too, but with kErrorZeroLength here.
    const Decoded plain = Decode(c.text, c.store.record(), false);
    EXPECT_EQ(plain.ok, c.unverified_error == 0) << c.name;
    EXPECT_EQ(plain.error, c.unverified_error) << c.name;
  }
}

// HS256 with the A.1 secret over exactly the given signing input.
std::string SignedHS256(const std::string& input) {
  // Unlike MakeHS, which encodes its arguments, this signs the text as it stands, so padding or a
  // wrong alphabet in a part is covered by a correct signature.
  const std::vector<uint8_t> key = kA1Secret();
  uint8_t mac[HASH_MAXSIZE];
  HMAC_QuickDigest(&kSHA256HashInterface, reinterpret_cast<const uint8_t*>(input.data()), input.size(), key.data(),
                   key.size(), mac, sizeof mac);
  // The buffer has room for the largest digest, but only the digest's own 32 bytes are encoded,
  // which gives 43 characters.
  return input + "." + core::Base64::UrlEncode(std::span<const uint8_t>(mac, kSHA256HashInterface.kDigestSize));
}

// Each text is signed over itself, so only its form can refuse it: a
// header member named twice (RFC 7515 section 4), or a part that is not
// the one base64url text of its bytes (section 2).
TEST(JWS, OneSignatureHasOneText) {
  const KeyStore hmac(kA1SecretBase64);
  const std::string header = core::Base64::UrlEncode(AsBytes(R"({"alg":"HS256"})"));
  const std::string payload = core::Base64::UrlEncode(AsBytes(R"({"iss":"joe"})"));  // 13 bytes
  // The control: the plain spelling verifies, so the refusals in the table come from the spelling
  // and not from the key or the helper.
  ASSERT_TRUE(Decode(SignedHS256(header + "." + payload), hmac.record(), true).ok);
  // The same payload with the spare bits of its last character set.
  std::string spare = payload;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The payload's 13th byte, '}' (0x7d), is written as "fQ": 'Q' is index 16, or 010000, with two
  // data bits and four spare ones. Setting the lowest bit gives index 17, 'R', and "fR" decodes to
  // the same byte.
  spare.back() = alphabet[alphabet.find(spare.back()) | 1];
  // UrlDecode accepts both spellings and returns equal bytes, so comparing decoded payloads could
  // not tell them apart.
  ASSERT_EQ(core::Base64::UrlDecode(spare), core::Base64::UrlDecode(payload));
  // Payloads whose text holds "-" and "_", written with "+" and "/".
  std::string plus = core::Base64::UrlEncode(AsBytes(R"({"iss":"joe","x":"~~~"})"));
  std::string slash = core::Base64::UrlEncode(AsBytes(R"({"iss":"joe","x":"???"})"));
  std::replace(plus.begin(), plus.end(), '-', '+');
  std::replace(slash.begin(), slash.end(), '_', '/');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"alg twice", MakeHS(R"({"alg":"HS256","alg":"none"})", R"({"iss":"joe"})", kA1Secret())},
      {"alg twice, the known one last", MakeHS(R"({"alg":"none","alg":"HS256"})", R"({"iss":"joe"})", kA1Secret())},
      {"kid twice", MakeHS(R"({"alg":"HS256","kid":"a","kid":"b"})", R"({"iss":"joe"})", kA1Secret())},
      {"padded payload", SignedHS256(header + "." + payload + "==")},
      {"padded signature", SignedHS256(header + "." + payload) + "="},
      {"spare bits set", SignedHS256(header + "." + spare)},
      {"plus", SignedHS256(header + "." + plus)},
      {"slash", SignedHS256(header + "." + slash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.text, hmac.record(), true).error, JSON::kErrorDecodeSignature);
    // The same error without verification shows that the form is checked whether or not a key is
    // used.
    EXPECT_EQ(Decode(c.text, hmac.record(), false).error, JSON::kErrorDecodeSignature);
  }
}

TEST(JWS, DeserializeKeepsThePartsOfBothForms) {
  JWSSegments segments;
  ASSERT_TRUE(JWS_DeserializeAlloc(kA3Token.data(), kA3Token.size(), &segments));
  EXPECT_FALSE(segments.encrypted);
  EXPECT_EQ(segments.part3.length, 64u);
  // Counts the characters of the text, not bytes: 64 bytes are 512 bits, and at 6 bits a character
  // that takes 86.
  EXPECT_EQ(segments.signature_characters, 86u);
  // A zero byte follows the decoded part and is not counted in its length. The header text below
  // relies on the same, as it is read as a C string.
  EXPECT_EQ(segments.part3.bytes[segments.part3.length], 0);
  JWS_DeserializeFree(&segments);
  // The free resets the pointers, and the same struct is filled again below.
  EXPECT_EQ(segments.header, nullptr);

  // Six pieces where the form has five: the parts hold the bytes 1, 2, 3 and 4, with "extra"
  // between them. The last two pieces become ciphertext and tag, and what is left over before them
  // stays undecoded in extra_text.
  const std::string jwe = core::Base64::UrlEncode(AsBytes(R"({"enc":"x"})")) + ".AQ.Ag.extra.Aw.BA";
  ASSERT_TRUE(JWS_DeserializeAlloc(jwe.data(), jwe.size(), &segments));
  EXPECT_TRUE(segments.encrypted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(segments.extra_text.bytes), segments.extra_text.length), "extra");
  EXPECT_EQ(segments.ciphertext.bytes[0], 3);
  EXPECT_EQ(segments.tag.bytes[0], 4);
  EXPECT_EQ(segments.payload_length, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(segments.header_text.bytes)), jwe.substr(0, jwe.find('.')));
  JWS_DeserializeFree(&segments);
}

TEST(JWS, Claims) {
  // The second number is the wall clock that "exp" and "nbf" are compared with: at 5000, an "exp"
  // of 5000 is over while an "nbf" of 5000 has begun.
  test::FakeTime clock(1000.0, 5000.0);
  const KeyStore hmac(kA1SecretBase64);
  struct Case {
    const char* name;
    std::string payload;
    // Only the argument for "exp" varies. With true or a text a missing claim passes, as the row
    // "nbf = now" shows, which has no "exp"; with false it fails.
    core::JWSClaimArgument exp;
    bool ok;
  } cases[] = {
      {"exp = now", R"({"exp":5000})", true, false},
      {"exp after now", R"({"exp":5001})", true, true},
      {"nbf = now", R"({"nbf":5000})", true, true},
      {"nbf after now", R"({"nbf":5001})", true, false},
      {"exp required and missing", R"({"iss":"joe"})", false, false},
      {"exp optional (text) and missing", R"({"iss":"joe"})", std::string("x"), true},
      {"exp not a number", R"({"exp":"9999"})", true, false},
      {"nbf not a number", R"({"nbf":true})", true, false},
  };
  for (const Case& c : cases) {
    core::JWSClaims claims;
    claims.Add(core::JWSClaim::Exp, c.exp);
    claims.Add(core::JWSClaim::Nbf, true);
    const Decoded d = Decode(MakeHS(R"({"alg":"HS256"})", c.payload, kA1Secret()), hmac.record(), true, &claims);
    EXPECT_EQ(d.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(d.error, JSON::kErrorAuthenticate) << c.name;
      EXPECT_TRUE(d.empty) << c.name;
    }
  }
}

// The switch lets a store vouch without a key; HMAC and ECDSA checks stay.
TEST(JWS, SecuritySwitchOffSkipsOnlyTheStorePath) {
  const KeyStore hmac(kA1SecretBase64);
  const KeyStore ec(kA3PublicKeyBase64);
  CertStoreNull* null_store = CertStoreNull_Create();
  CertStoreInterface* null_record = CertStoreNull_GetInterfaceHandle(null_store);
  // Names RS256 but carries a 32-byte HMAC under a made-up key, so no RSA key could confirm it.
  // Only a store that vouches without a key can let it through.
  const std::string forged_kid =
      MakeHS(R"({"alg":"RS256","kid":"k"})", R"({"iss":"joe"})", std::vector<uint8_t>(8, 1));
  std::string forged_es = kA3Token;
  forged_es[forged_es.size() - 3] = forged_es[forged_es.size() - 3] == 'A' ? 'B' : 'A';
  const std::string forged_hs = MakeHS(R"({"alg":"HS256"})", R"({"iss":"joe"})", std::vector<uint8_t>(8, 1));
  // The control with the switch on: the same token and the same store refuse.
  EXPECT_FALSE(Decode(forged_kid, null_record, true).ok);
  // The switch belongs to no store or reader and outlives this test, so it has to be turned on
  // again below. The checks in between are EXPECT, not ASSERT, so that a failure still reaches
  // that line.
  Authenticate_SetEnabled(false);
  EXPECT_TRUE(Decode(forged_kid, null_record, true).ok);
  EXPECT_FALSE(Decode(forged_hs, hmac.record(), true).ok);
  EXPECT_FALSE(Decode(forged_es, ec.record(), true).ok);
  Authenticate_SetEnabled(true);
  CertStoreInterface_Release(&null_record);
  CertStoreNull_Release(&null_store);
}

TEST(JWS, AlgorithmTable) {
  // Names are matched without regard to case. "Unknown" is listed below because the word for the
  // failure value must not be taken for an algorithm name.
  EXPECT_EQ(JWS_AlgorithmFromName("es512"), kJWSAlgorithmES512);
  EXPECT_EQ(JWS_AlgorithmFromName("none"), kJWSAlgorithmUnknown);
  EXPECT_EQ(JWS_AlgorithmFromName("Unknown"), kJWSAlgorithmUnknown);
  EXPECT_EQ(JWS_GetAlgorithmRS(&kSHA384HashInterface), kJWSAlgorithmRS384);
  EXPECT_EQ(JWS_GetAlgorithmRS(&kSHA1HashInterface), kJWSAlgorithmUnknown);
  // The OID names the curve that goes with the algorithm, here P-384. RS algorithms have no curve
  // and give null.
  EXPECT_STREQ(JWS_TranslateAlgorithmOid(kJWSAlgorithmES384), "1.3.132.0.34");
  EXPECT_EQ(JWS_TranslateAlgorithmOid(kJWSAlgorithmRS256), nullptr);
  EXPECT_TRUE(JWS_IsRS(kJWSAlgorithmRS512) && !JWS_IsRS(kJWSAlgorithmES256));
  EXPECT_TRUE(JWS_IsES(kJWSAlgorithmES256) && !JWS_IsES(kJWSAlgorithmHS512));
  void* header = Dictionary_Create();
  // Starts at a value that is no algorithm, to show that the function writes kJWSAlgorithmUnknown
  // even when it returns false.
  int alg = -1;
  Dictionary_SetIntByKey(header, "alg", 4);
  EXPECT_FALSE(JWS_HeaderGetAlgorithm(header, &alg));  // not a name
  EXPECT_EQ(alg, kJWSAlgorithmUnknown);
  Dictionary_Release(&header);
}

TEST(JWSDeathTest, StoreIsRequiredAlsoWithoutVerification) {
  void* target = Dictionary_Create();
  JSON json(target);
  // The statement runs in a child process, so the target is still intact here and is released as
  // usual.
  EXPECT_DEATH(JWS_Decode(&json, nullptr, nullptr, kA1Token.data(), kA1Token.size(), false), "Pointer is NULL");
  Dictionary_Release(&target);
}

}  // namespace
