// The platform store over a store directory rehashed by openssl, and its
// JWS answer for "x5c" chains.
#include "core/trust/cert-store-plain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/crypt-asymmetric.h"
#include "core/data/dictionary.h"
#include "core/desktop/certificate-trust.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509-chain.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/peer_command.h"

namespace {

// Builds a real certificate directory with the openssl tool for each test and points the platform
// store at it. Rehashing adds the links named by subject hash through which OpenSSL finds
// certificates in a directory.
class PlatformStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store holds rsa-root and, rejected, v1-root.
    ASSERT_TRUE(test::RunCommand("mkdir -p " + dir_ / "store" + " && cp " + test::TreePath("rsa-root.pem") + " " +
                                 dir_ / "store/" + " && openssl x509 -in " + test::TreePath("v1-root.pem") +
                                 " -addreject anyExtendedKeyUsage -out " + dir_ / "store/rejected.pem" +
                                 " && openssl rehash " + dir_ / "store")
                    .has_value());
    Platform_SetTrustStoreDirectory((dir_ / "store").c_str());
    CertStorePlatform* store = CertStorePlatform_Create();
    record_ = CertStorePlatform_GetInterfaceHandle(store);
    // The record keeps the store alive, so the fixture has only record_ to release later.
    CertStorePlatform_Release(&store);
  }
  void TearDown() override {
    CertStoreInterface_Release(&record_);
    // The directory setting does not belong to record_ and would otherwise stay in force for later
    // tests.
    Platform_SetTrustStoreDirectory(nullptr);
  }

  // A header whose "x5c" lists the trees.
  static void* Header(const std::vector<std::string>& names) {
    void* header = Dictionary_Create();
    void* list = nullptr;
    Dictionary_AddList(header, "x5c", &list);
    for (const std::string& name : names) {
      X509* x509 = test::LoadTree(name);
      Dictionary_AddString(list, nullptr, core::Base64::Encode(test::DerOf(x509), SIZE_MAX));
      X509_Delete(x509);
    }
    return header;
  }

  test::TempDir dir_;
  CertStoreInterface* record_ = nullptr;
};

TEST_F(PlatformStore, TrustsWhatTheDirectoryTrustsAndRejectionEndsTheWalk) {
  X509* root = test::LoadTree("rsa-root");
  X509* other = test::LoadTree("other-root");
  bool denied = true;
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(record_, root, &denied));
  // An unknown root is not trusted, but it is not denied either. The difference matters to a list,
  // which asks its next store only when nothing was denied.
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record_, other, &denied));
  EXPECT_FALSE(denied);

  core::X509Chain chain;
  // The chain takes over the certificates added to it, which is why only root and other are
  // deleted at the end.
  chain.Add(test::LoadTree("rsa-leaf"));
  chain.Add(test::LoadTree("rsa-int"));
  chain.Add(test::LoadTree("rsa-root"));
  EXPECT_TRUE(chain.VerifyX509(chain.First(), record_));

  // v1-root is rejected: the walk ends there.
  core::X509Chain rejected;
  rejected.Add(test::LoadTree("v1-leaf"));
  rejected.Add(test::LoadTree("v1-root"));
  // The rejected root is first asked for directly, to show that the store denies it. The walk from
  // the leaf must then fail because of that same answer.
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(record_, rejected.At(1), &denied));
  EXPECT_TRUE(denied);
  EXPECT_FALSE(rejected.VerifyX509(rejected.First(), record_));
  X509_Delete(root);
  X509_Delete(other);
}

TEST_F(PlatformStore, JwsSignerMustBeACodeSignerUnderATrustedRoot) {
  // The first two cases differ only in the root, which may be left out because the store can
  // supply it. An intermediate cannot, as the last case shows.
  const struct {
    std::vector<std::string> x5c;
    bool trusted;
  } cases[] = {
      {{"eku-code", "rsa-int", "rsa-root"}, true},
      {{"eku-code", "rsa-int"}, true},             // the root comes from the store
      {{"eku-server", "rsa-int", "rsa-root"}, false},  // a TLS server certificate signs no documents
      {{"rsa-leaf", "rsa-int", "rsa-root"}, false},    // nor one without extendedKeyUsage
      {{"eku-code"}, false},                           // the intermediate must come along
  };
  for (const auto& c : cases) {
    // Names the failing case by its signer and the number of further certificates, so the first
    // one reads "eku-code +2".
    SCOPED_TRACE(c.x5c.front() + " +" + std::to_string(c.x5c.size() - 1));
    void* header = Header(c.x5c);
    CryptAsymmetric* key = nullptr;
    bool denied = true;
    EXPECT_EQ(CertStoreInterface_X509IsTrustedJWS(record_, header, &key, &denied), c.trusted);
    // Even a refused signer leaves denied false: the chain was not accepted, but no certificate in
    // it was rejected by the store.
    EXPECT_FALSE(denied);
    EXPECT_EQ(key != nullptr, c.trusted);
    if (key != nullptr) {
      EXPECT_EQ(CryptAsymmetric_GetKeyBits(key), 256);
      CryptAsymmetric_Release(&key);
    }
    Dictionary_Release(&header);
  }
}

}  // namespace
