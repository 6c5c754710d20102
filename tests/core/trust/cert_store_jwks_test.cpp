// The key-set store: which members count, the order of the JWS candidates
// and certificates pinned by thumbprint.
#include "core/trust/cert-store-jwks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"
#include "tests/core/trust/jws_vectors.h"
#include "tests/core/trust/trust_fixtures.h"

namespace {

using namespace test::jws;

// The caller owns the returned dictionary and must release it. Text that does not parse is
// reported as a test failure together with the text, but the dictionary is returned all the same.
void* Parse(const std::string& text) {
  void* dictionary = Dictionary_Create();
  core::JSON json(dictionary);
  EXPECT_TRUE(json.Load(text)) << text;
  return dictionary;
}

// The fields come without braces or a trailing comma, and the key material is appended. All
// members built here carry the same RSA key, so a test varies only the describing fields.
std::string Rsa(const std::string& fields) {
  return "{" + fields + R"(, "n": ")" + kA2N + R"(", "e": "AQAB"})";
}
std::string Ec(const std::string& fields) {
  return "{" + fields + R"(, "x": ")" + kA3X + R"(", "y": ")" + kA3Y + R"("})";
}

// The buffer fits the largest digest, but only the bytes the digest really has are encoded: 20 for
// SHA-1 and 32 for SHA-256. This is the URL alphabet that "x5t" and "x5t#S256" use, not plain
// Base64.
std::string UrlThumbprint(X509* certificate, const HashInterface* digest) {
  uint8_t bytes[HASH_MAXSIZE];
  EXPECT_TRUE(X509_Thumbprint(certificate, digest, bytes, sizeof bytes));
  return core::Base64::UrlEncode(std::span<const uint8_t>(bytes, digest->kDigestSize));
}

class CertStoreJWKSTest : public ::testing::Test {
 protected:
  // Replaces the whole key set, so a test can call it several times. The reference held here is
  // dropped right after the hand-over, and the store has to work without it.
  void SetKeys(const std::string& members) {
    void* keys = Parse(R"({"keys": [)" + members + "]}");
    CertStoreJWKS_SetJWKSHandle(store_, keys);
    Dictionary_Release(&keys);
  }
  ~CertStoreJWKSTest() override {
    // The record must go first. It keeps the store alive, so only afterwards can the release below
    // return 0, which shows that no reference was leaked by the test or the store.
    CertStoreInterface_Release(&record_);
    EXPECT_EQ(CertStoreJWKS_Release(&store_), 0);
  }

  // The store's answer for a header, and which key it handed out.
  enum class Key { kNone, kA2, kA3 };
  // A key cannot be compared directly, so it is identified by what it verifies: the key that
  // accepts the signature of a known token must be the one belonging to that token.
  Key Ask(const std::string& header_text) {
    void* header = Parse(header_text);
    CryptAsymmetric* key = nullptr;
    // Starts as true so that the check below proves the call cleared it. This store may lack a
    // key, but it never denies in these tests.
    bool denied = true;
    const bool trusted = CertStoreInterface_X509IsTrustedJWS(record_, header, &key, &denied);
    Dictionary_Release(&header);
    EXPECT_FALSE(denied);
    EXPECT_EQ(trusted, key != nullptr);
    if (key == nullptr) return Key::kNone;
    Key which = Key::kNone;
    for (const auto& [token, name] : {std::pair{&kA2Token, Key::kA2}, std::pair{&kA3Token, Key::kA3}}) {
      // The last dot separates the signature from the signed text. For "h.p.s" the signed text is
      // "h.p", so dot serves both as its length and as the place where the signature starts.
      const size_t dot = token->rfind('.');
      const std::vector<uint8_t> signature = core::Base64::UrlDecode(token->substr(dot + 1));
      // The algorithm follows the token and not the key. A key of the other family simply fails to
      // verify, and which stays unchanged.
      if (JWS_VerifyWithKey(name == Key::kA2 ? kJWSAlgorithmRS256 : kJWSAlgorithmES256, key,
                            reinterpret_cast<const uint8_t*>(token->data()), dot, signature.data(),
                            signature.size()))
        which = name;
    }
    // The store hands out a reference that belongs to the caller, so it is released here once the
    // key has been identified.
    CryptAsymmetric_Release(&key);
    return which;
  }

  // The order of these two fields matters: members are initialised as declared, and record_ is
  // made from store_.
  CertStoreJWKS* store_ = CertStoreJWKS_Create();
  CertStoreInterface* record_ = CertStoreJWKS_GetInterfaceHandle(store_);
};

TEST_F(CertStoreJWKSTest, MembersAndCandidates) {
  // The unsuitable RSA members hold the same key as "a2". If one of them were wrongly accepted,
  // the answer would be kA2 instead of kNone, so the mistake would show. The "alg" of "a3" is
  // written in lower case and must still match a header that says "ES256".
  SetKeys(Ec(R"("kid": "enc", "use": "enc", "alg": "ES256", "kty": "EC", "crv": "P-256")") + "," +
          Rsa(R"("kid": "nouse", "alg": "RS256")") + "," +                      //
          Rsa(R"("kid": "rs384", "use": "sig", "alg": "RS384")") + "," +        //
          Rsa(R"("kid": "oct", "use": "sig", "alg": "RS256", "kty": "oct")") +  //
          "," + Ec(R"("kid": "p384", "use": "sig", "alg": "ES256", "kty": "EC", "crv": "P-384")") + "," +
          R"({"kid": "broken", "use": "sig", "alg": "RS256", "n": "!!", "e": "AQAB"},)" +
          R"({"kid": "hs", "use": "sig", "alg": "HS256", "kty": "oct", "k": "AAAA"},)" +
          Rsa(R"("kid": "a2", "use": "sig", "alg": "RS256", "kty": "RSA", "x5t": "t1", "x5t#S256": "s1")") + "," +
          Ec(R"("kid": "a3", "use": "sig", "alg": "es256", "kty": "EC", "crv": "P-256")"));
  // Each header is asked on its own against the set above. A value counts only under its own name:
  // "t1" is the "x5t" of "a2", so the same text given as "x5t#S256" finds nothing.
  struct Case {
    const char* header;
    Key key;
  } cases[] = {
      {R"({"alg": "RS256", "kid": "a2"})", Key::kA2},
      {R"({"alg": "ES256", "kid": "a3"})", Key::kA3},
      {R"({"alg": "ES256", "kid": "enc"})", Key::kNone},    // "use" "enc"
      {R"({"alg": "RS256", "kid": "nouse"})", Key::kNone},  // no "use"
      {R"({"alg": "RS256", "kid": "rs384"})", Key::kNone},  // another alg
      {R"({"alg": "RS256", "kid": "oct"})", Key::kNone},    // "kty" of another family
      {R"({"alg": "ES256", "kid": "p384"})", Key::kNone},   // another curve
      {R"({"alg": "HS256", "kid": "hs"})", Key::kNone},     // HMAC never builds a key
      {R"({"alg": "RS256", "kid": "a3"})", Key::kNone},
      // The "kid" member yields no key: the "x5t" one does.
      {R"({"alg": "RS256", "kid": "broken", "x5t": "t1"})", Key::kA2},
      {R"({"alg": "RS256", "x5t#S256": "s1"})", Key::kA2},
      {R"({"alg": "RS256", "x5t#S256": "t1"})", Key::kNone},
      {R"({"alg": "none", "kid": "a2"})", Key::kNone},
      {R"({"kid": "a2"})", Key::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.header), c.key) << c.header;
}

TEST_F(CertStoreJWKSTest, X5cThumbprintsNameMembers) {
  X509* leaf = test::LoadTree("rsa-leaf");
  const std::vector<uint8_t> der = test::DerOf(leaf);
  const std::string x5c = core::Base64::Encode(der, SIZE_MAX);
  SetKeys(Rsa(R"("use": "sig", "alg": "RS256", "x5t": ")" + UrlThumbprint(leaf, &kSHA1HashInterface) + "\""));
  // The header names no key itself. The store takes the thumbprint of the certificate in "x5c" and
  // looks for the member carrying it, and the key handed out is the one from that member's "n" and
  // "e".
  EXPECT_EQ(Ask(R"({"alg": "RS256", "x5c": [")" + x5c + R"("]})"), Key::kA2);
  SetKeys(Rsa(R"("use": "sig", "alg": "RS256", "x5t#S256": ")" + UrlThumbprint(leaf, &kSHA256HashInterface) +
              "\""));
  // The first set is gone by now, so this match can only come from the SHA-256 thumbprint.
  EXPECT_EQ(Ask(R"({"alg": "RS256", "x5c": [")" + x5c + R"("]})"), Key::kA2);
  // Valid Base64, but the three bytes it decodes to are no certificate, so there is no thumbprint
  // to look up.
  EXPECT_EQ(Ask(R"({"alg": "RS256", "x5c": ["AAAA"]})"), Key::kNone);
  X509_Delete(leaf);
}

// Certificates are pinned by the members of their own signature digest,
// RSA and EC signers alike.
TEST_F(CertStoreJWKSTest, PinsCertificates) {
  X509* rsa_leaf = test::LoadTree("rsa-leaf");  // sha256WithRSAEncryption
  X509* ec_leaf = test::LoadTree("ec-leaf");    // ecdsa-with-SHA256
  X509* md5 = test::LoadTree("md5-int");
  // The members' key material has nothing to do with these certificates, since pinning looks at
  // the thumbprint and "alg" only. The thumbprint given for md5 is correct, so its refusal below
  // is due to the signature digest alone.
  SetKeys(Rsa(R"("use": "sig", "alg": "RS256", "x5t#S256": ")" + UrlThumbprint(rsa_leaf, &kSHA256HashInterface) +
              "\"") +
          "," + Ec(R"("use": "sig", "alg": "ES256", "x5t": ")" + UrlThumbprint(ec_leaf, &kSHA1HashInterface) + "\"") +
          "," +
          Rsa(R"("use": "sig", "alg": "RS256", "x5t#S256": ")" + UrlThumbprint(md5, &kSHA256HashInterface) + "\""));
  bool denied = true;
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(record_, rsa_leaf, &denied));
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(record_, ec_leaf, &denied));
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record_, md5, &denied));  // no RS/ES of MD5
  EXPECT_FALSE(denied);
  // The same thumbprint under RS384 does not pin a SHA-256 certificate.
  SetKeys(Rsa(R"("use": "sig", "alg": "RS384", "x5t#S256": ")" + UrlThumbprint(rsa_leaf, &kSHA256HashInterface) +
              "\""));
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record_, rsa_leaf, &denied));
  // No "keys" list.
  void* empty = Parse(R"({"other": []})");
  // A set without "keys" is accepted and replaces the former one. After that nothing is pinned any
  // more.
  CertStoreJWKS_SetJWKSHandle(store_, empty);
  Dictionary_Release(&empty);
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record_, rsa_leaf, &denied));
  for (X509* x509 : {rsa_leaf, ec_leaf, md5}) X509_Delete(x509);
}

}  // namespace
