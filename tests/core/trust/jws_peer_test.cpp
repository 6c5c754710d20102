// Tokens signed by PyJWT with python3-cryptography keys verify through
// every verifier: the key store (SubjectPublicKeyInfo), HMAC secrets, key
// sets routed by "kid", "x5t", "x5t#S256" and "x5c", and thumbprint stores
// over "x5c" chains of the committed trees.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/trust/cert-store-jwks.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/peer_command.h"

namespace {

// The store a case names, with one reference for the caller.
CertStoreInterface* StoreFor(void* c) {
  // A case without a "store" member gives an empty kind and ends in the thumbprint branch at the
  // bottom, like every kind other than key, hmac and jwks.
  const std::string kind = Dictionary_GetStringByKey(c, "store").value_or("");
  if (kind == "key" || kind == "hmac") {
    CertStoreKey* store = CertStoreKey_Create();
    EXPECT_TRUE(CertStoreKey_Decode(store, Dictionary_GetStringByKey(c, "key")->c_str()));
    CertStoreInterface* record = CertStoreKey_GetInterfaceHandle(store);
    // Drops the reference from CertStoreKey_Create. The caller is left with the record and must
    // release it with CertStoreInterface_Release, as the test loop does.
    Class_Release(reinterpret_cast<void**>(&store));
    return record;
  }
  if (kind == "jwks") {
    void* keys = nullptr;
    EXPECT_TRUE(Dictionary_GetDictionaryByKey(c, "jwks", &keys));
    CertStoreJWKS* store = CertStoreJWKS_Create();
    CertStoreJWKS_SetJWKSHandle(store, keys);
    CertStoreInterface* record = CertStoreJWKS_GetInterfaceHandle(store);
    CertStoreJWKS_Release(&store);
    return record;
  }
  void* thumbprints = nullptr;
  EXPECT_TRUE(Dictionary_GetListByKey(c, "thumbprints", &thumbprints));
  core::CertStoreThumbprint* store = CertStoreThumbprint_Create();
  EXPECT_TRUE(CertStoreThumbprint_TrustDictionary(store, thumbprints));
  CertStoreInterface* record = CertStoreThumbprint_GetInterfaceHandle(store);
  CertStoreThumbprint_Release(&store);
  return record;
}

TEST(JWSPeer, PyJWTTokensVerifyThroughEveryVerifier) {
  const std::optional<std::string> lines =
      test::RunCommand("/usr/bin/python3 " + test::TreePath("pyjwt_tokens.py") + " " + test::TreePath(""));
  // A missing Python package fails the test here; it does not skip it.
  ASSERT_TRUE(lines.has_value()) << "python3-jwt and python3-cryptography are needed";
  std::istringstream input(*lines);
  std::string line;
  int cases = 0;
  while (std::getline(input, line)) {
    void* c = Dictionary_Create();
    core::JSON reader(c);
    ASSERT_TRUE(reader.Load(line)) << line;
    const std::string name = *Dictionary_GetStringByKey(c, "name");
    const std::string token = *Dictionary_GetStringByKey(c, "token");
    CertStoreInterface* store = StoreFor(c);
    void* target = Dictionary_Create();
    // One reader serves both decodes below, so "iss" is checked before the forged token is decoded
    // into the same target.
    core::JSON json(target);
    EXPECT_TRUE(JWS_Decode(&json, nullptr, store, token.data(), token.size(), true)) << name;
    EXPECT_EQ(Dictionary_GetStringByKey(target, "iss"), "peer") << name;
    // One changed payload byte breaks every signature.
    std::string forged = token;
    // The third character of the payload part: with the first "." at index 20, this is index 23.
    // An 'A' becomes 'B' and everything else becomes 'A', so the text is still base64url and the
    // refusal has to come from the signature check, not from decoding.
    const size_t at = forged.find('.') + 3;
    forged[at] = forged[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(JWS_Decode(&json, nullptr, store, forged.data(), forged.size(), true)) << name;
    EXPECT_EQ(json.GetLastError(), core::JSON::kErrorAuthenticate) << name;
    Dictionary_Release(&target);
    CertStoreInterface_Release(&store);
    Dictionary_Release(&c);
    ++cases;
  }
  // Guards the loop itself: a script that printed nothing, or stopped early, would otherwise pass
  // with fewer cases checked.
  EXPECT_EQ(cases, 20);
}

}  // namespace
