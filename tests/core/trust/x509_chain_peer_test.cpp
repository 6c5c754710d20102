// Chain walks over openssl-made trees, against `openssl verify` and the
// walk's own rules.
#include "core/trust/x509-chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/x509.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// A chain of the named trees, in order.
void Fill(core::X509Chain* chain, const std::vector<std::string>& names) {
  for (const std::string& name : names) chain->Add(test::LoadTree(name));
}

bool OpensslVerifies(const test::TempDir& dir, const std::string& anchor, const std::string& leaf,
                     const std::vector<std::string>& others) {
  std::string untrusted;
  for (const std::string& name : others) untrusted += test::TreePem(name);
  std::string command = "openssl verify -partial_chain -no_check_time -CAfile " + test::TreePath(anchor + ".pem");
  if (!untrusted.empty()) {
    test::WriteFile(dir / "untrusted.pem", untrusted);
    command += " -untrusted " + dir / "untrusted.pem";
  }
  command += " " + test::TreePath(leaf + ".pem") + " >/dev/null 2>&1";
  return test::RunCommand(command).has_value();
}

// The named RSA tree with one bit of its modulus flipped: the same names,
// another key.
X509* WithOtherKey(const std::string& name) {
  X509* x509 = test::LoadTree(name);
  std::vector<uint8_t> der = test::DerOf(x509);
  const uint8_t modulus[] = {0x02, 0x82, 0x01, 0x01, 0x00};
  auto at = std::search(der.begin(), der.end(), std::begin(modulus), std::end(modulus));
  EXPECT_NE(at, der.end());
  if (at != der.end()) at[100] ^= 0x10;
  EXPECT_TRUE(X509_BuildFromBuffer(x509, der.data(), int32_t(der.size())));
  return x509;
}

TEST(X509ChainPeer, TreesGiveOpensslVerifyAnswers) {
  ASSERT_TRUE(test::HaveProgram("openssl"));
  const struct {
    const char* anchor;
    const char* leaf;
    std::vector<std::string> others;
    bool trusted;
    bool stricter;  // refused here, accepted by openssl verify
  } cases[] = {
      {"rsa-root", "rsa-leaf", {"rsa-int"}, true, false},
      {"ec-root", "ec-leaf", {"ec-int"}, true, false},
      {"rsa-int", "rsa-leaf", {}, true, false},          // a trusted intermediate ends the walk
      {"rsa-root", "rsa-leaf", {}, false, false},        // the intermediate is missing
      {"other-root", "rsa-leaf", {"rsa-int", "rsa-root"}, false, false},
      {"rsa-root", "cafalse-leaf", {"cafalse-int"}, false, false},
      {"rsa-root", "noku-leaf", {"noku-int"}, false, false},
      {"rsa-root", "pl0-leaf", {"pl0-below", "pl0-int"}, false, false},
      {"rsa-root", "pl0-below", {"pl0-int"}, true, false},
      {"rsa-root", "crit-leaf", {"crit-int"}, false, false},
      {"rsa-root", "dup-leaf", {"dup-int"}, false, false},
      {"rsa-root", "nc-leaf", {"nc-int"}, false, true},    // nameConstraints are not read
      {"rsa-root", "weak-leaf", {"weak-int"}, false, true},  // RSA-1024 verifies nothing
      {"rsa-root", "md5-leaf", {"md5-int"}, false, true},    // an MD5 link
      {"rsa-root", "sha1-leaf", {"sha1-int"}, false, true},  // a SHA-1 link
      {"sha1-root", "sha1root-leaf", {}, true, false},       // a SHA-1 root is still a root
      {"v1-root", "v1-leaf", {}, true, false},      // a version 1 root may issue
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " / " + c.leaf);
    test::RecordingStore store;
    X509* anchor = test::LoadTree(c.anchor);
    store.Trust(anchor);
    // The anchor comes with the chain, as roots do in signatures.
    core::X509Chain chain;
    Fill(&chain, {c.leaf});
    Fill(&chain, c.others);
    chain.Add(anchor);
    EXPECT_EQ(chain.VerifyX509(chain.First(), store.record()), c.trusted);
    EXPECT_EQ(OpensslVerifies(dir, c.anchor, c.leaf, c.others), c.trusted || c.stricter);
  }
}

TEST(X509Chain, RootReachedThroughTheIntermediateAndDenialEndsThePath) {
  core::X509Chain chain;
  Fill(&chain, {"rsa-leaf", "rsa-int", "rsa-root"});
  X509* leaf = chain.At(0);
  X509* intermediate = chain.At(1);
  X509* root = chain.At(2);
  {
    test::RecordingStore store;
    store.Trust(root);
    EXPECT_TRUE(chain.VerifyX509(leaf, store.record()));
    EXPECT_EQ(store.asked(), (std::vector<std::string>{"rsa-leaf", "rsa-int", "rsa-root"}));
  }
  {
    test::RecordingStore store;
    store.Trust(root);
    store.Deny(intermediate);
    EXPECT_FALSE(chain.VerifyX509(leaf, store.record()));
    EXPECT_EQ(store.asked(), (std::vector<std::string>{"rsa-leaf", "rsa-int"}));
  }
  {
    test::RecordingStore store;
    store.Trust(leaf);
    EXPECT_TRUE(chain.VerifyX509(leaf, store.record()));
    EXPECT_EQ(store.asked().size(), 1u);
  }
  {
    test::RecordingStore store;  // an untrusted self-signed root: false at once
    EXPECT_FALSE(chain.VerifyX509(root, store.record()));
    EXPECT_EQ(store.asked().size(), 1u);
  }
}

TEST(X509Chain, EqualSubjectsTriedInOrderUntilOneSigned) {
  // A copy of rsa-int with another key under the same name comes first.
  X509* other_key = WithOtherKey("rsa-int");
  ASSERT_NE(X509_GetCryptAsymmetricHandle(other_key), nullptr);
  core::X509Chain chain;
  chain.Add(test::LoadTree("rsa-leaf"));
  chain.Add(other_key);
  chain.Add(test::LoadTree("rsa-int"));
  EXPECT_TRUE(X509_CompareIssuer(chain.At(0), chain.At(1)));
  EXPECT_FALSE(X509_VerifyIssued(chain.At(1), chain.At(0)));
  test::RecordingStore store;
  store.Trust(chain.At(2));
  EXPECT_TRUE(chain.VerifyX509(chain.First(), store.record()));
  EXPECT_EQ(store.asked(), (std::vector<std::string>{"rsa-leaf", "rsa-int"}));
}

TEST(X509Chain, LoopsAreCutAndSwitchOffTrustsAtOnce) {
  // Named as its own issuer but not self-signed: entered once.
  core::X509Chain chain;
  chain.Add(WithOtherKey("rsa-root"));
  ASSERT_FALSE(X509_IsSelfSigned(chain.First()));
  test::RecordingStore store;
  EXPECT_FALSE(chain.VerifyX509(chain.First(), store.record()));
  EXPECT_EQ(store.asked().size(), 2u);

  Authenticate_SetEnabled(false);
  test::RecordingStore untouched;
  EXPECT_TRUE(chain.VerifyX509(chain.First(), untouched.record()));
  EXPECT_TRUE(untouched.asked().empty());
  Authenticate_SetEnabled(true);
}

TEST(X509Chain, PolicyChecksValidityAndLeafUsage) {
  core::X509Chain chain;
  Fill(&chain, {"eku-server", "rsa-int", "rsa-root", "past", "late"});
  test::RecordingStore store;
  store.Trust(chain.At(2));
  const double now = 1893456000.0;  // 2030-01-01, inside every tree's validity
  core::X509ChainPolicy tls{now, kX509ServerAuthOid};
  EXPECT_TRUE(chain.VerifyX509(chain.At(0), store.record(), tls));
  core::X509ChainPolicy code{now, kX509CodeSigningOid};
  EXPECT_FALSE(chain.VerifyX509(chain.At(0), store.record(), code));
  EXPECT_FALSE(chain.VerifyX509(chain.At(3), store.record(), tls));  // expired
  EXPECT_FALSE(chain.VerifyX509(chain.At(4), store.record(), tls));  // not yet valid
  EXPECT_TRUE(chain.VerifyX509(chain.At(3), store.record()));         // the default tolerates both
}

// A SET OF Certificate made of the named trees; `damage` flips a byte of
// that member.
std::vector<uint8_t> CertificateSet(const std::vector<std::string>& names, int damage) {
  std::vector<uint8_t> content;
  for (size_t i = 0; i < names.size(); i++) {
    X509* x509 = test::LoadTree(names[i]);
    std::vector<uint8_t> der = test::DerOf(x509);
    X509_Delete(x509);
    if (int(i) == damage) der[1] = 0x7f;  // a length that runs past the element
    content.insert(content.end(), der.begin(), der.end());
  }
  std::vector<uint8_t> set = {0x31, 0x82, uint8_t(content.size() >> 8), uint8_t(content.size())};
  set.insert(set.end(), content.begin(), content.end());
  return set;
}

TEST(X509Chain, BuildFromASetAndDamagedMembersEmptyIt) {
  for (int damage : {-1, 2}) {
    SCOPED_TRACE(damage);
    const std::vector<uint8_t> set = CertificateSet({"ec-leaf", "ec-int", "ec-root"}, damage);
    ASN1* root = ASN1_Create();
    ASN1_Decode(root, set.data(), int32_t(set.size()));
    core::X509Chain* chain = X509Chain_Create();
    ASN1* node = ASN1_GetElement(root, 0);
    if (node != nullptr) {
      EXPECT_EQ(X509Chain_Build(chain, node), damage < 0);
      EXPECT_EQ(chain->Count(), damage < 0 ? 3 : 0);
    }
    X509* first = nullptr;
    EXPECT_EQ(X509Chain_GetFirst(chain, &first), damage < 0 && node != nullptr);
    EXPECT_TRUE(X509Chain_Delete(&chain));
    EXPECT_EQ(chain, nullptr);
    ASN1_Delete(root);
  }
}

}  // namespace
