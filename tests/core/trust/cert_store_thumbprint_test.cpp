// The thumbprint store: configured thumbprints, other digests, the timed
// cache on the fake clock, its log lines and signers of "x5c" chains.
#include "core/trust/cert-store-thumbprint.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/fake_time.h"

namespace {

// Gives plain Base64 with padding, the form in which thumbprints are configured. The 32 bytes of
// SHA-256 become 44 characters, the last of them "=".
std::string Base64Thumbprint(X509* certificate, const HashInterface* digest) {
  uint8_t bytes[HASH_MAXSIZE];
  EXPECT_TRUE(X509_Thumbprint(certificate, digest, bytes, sizeof bytes));
  return core::Base64::Encode(std::span<const uint8_t>(bytes, digest->kDigestSize), SIZE_MAX);
}

// The keys "t0", "t1" and so on only keep the entries apart. The answer is true as soon as one
// text is a usable thumbprint, even if others are refused.
bool Configure(core::CertStoreThumbprint* store, const std::vector<std::string>& texts) {
  void* dictionary = Dictionary_Create();
  for (size_t i = 0; i < texts.size(); ++i)
    Dictionary_SetStringByKey(dictionary, ("t" + std::to_string(i)).c_str(), texts[i].c_str());
  const bool answer = CertStoreThumbprint_TrustDictionary(store, dictionary);
  Dictionary_Release(&dictionary);
  return answer;
}

// Shared by all tests that capture log lines, so a test has to clear it before it counts.
std::vector<std::string> g_lines;
// Formats the arguments at once, since they are valid only during the call. Lines longer than 511
// characters are cut off, which vsnprintf does without overrunning the buffer.
bool Capture(void*, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_lines.push_back(line);
  return true;
}

bool Trusted(core::CertStoreThumbprint& store, X509* certificate, bool other_digests) {
  // Starts as true, so that each use also checks that the store clears the flag. A missing
  // thumbprint is never a denial here.
  bool denied = true;
  const bool answer = store.IsTrusted(certificate, other_digests, &denied);
  EXPECT_FALSE(denied);
  return answer;
}

TEST(CertStoreThumbprint, ConfiguredThumbprintsAndOtherDigests) {
  X509* sha1 = test::LoadTree("sha1-int");  // signed with SHA-1
  X509* md5 = test::LoadTree("md5-int");    // signed with MD5: thumbprints are SHA-256
  X509* leaf = test::LoadTree("rsa-leaf");
  core::CertStoreThumbprint* store = CertStoreThumbprint_Create();
  // Both thumbprints are SHA-256, but a certificate is normally looked up by the digest of its own
  // signature. For sha1 that is SHA-1, so it is found only when other digests are allowed. For md5
  // it is SHA-256 already, so it is found either way.
  EXPECT_TRUE(Configure(store, {Base64Thumbprint(sha1, &kSHA256HashInterface),
                                Base64Thumbprint(md5, &kSHA256HashInterface)}));
  EXPECT_FALSE(Trusted(*store, sha1, false));
  EXPECT_TRUE(Trusted(*store, sha1, true));
  EXPECT_TRUE(Trusted(*store, md5, false));
  EXPECT_FALSE(Trusted(*store, leaf, true));
  // The record asks with other digests.
  CertStoreInterface* record = CertStoreThumbprint_GetInterfaceHandle(store);
  bool denied = true;
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(record, sha1, &denied));
  // The record and the store share one count. The 1 left here is the reference from Create, which
  // the next release brings to 0.
  EXPECT_EQ(CertStoreInterface_Release(&record), 1);
  EXPECT_EQ(CertStoreThumbprint_Release(&store), 0);
  EXPECT_EQ(store, nullptr);
  for (X509* x509 : {sha1, md5, leaf}) X509_Delete(x509);
}

TEST(CertStoreThumbprint, TrustDictionaryRefusesWhatIsNoThumbprint) {
  core::CertStoreThumbprint* store = CertStoreThumbprint_Create();
  CertStoreThumbprint_SetLogCallback(store, nullptr, Capture);
  g_lines.clear();
  const std::string sha256 = std::string(43, 'A') + "=";  // 32 zero bytes
  // One good entry is enough for true. The bad one is skipped and leaves exactly one log line.
  EXPECT_TRUE(Configure(store, {sha256, "!!!!"}));
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("CertStoreThumbprint"), std::string::npos);
  EXPECT_NE(g_lines[0].find("Unable to decode certificate base64 thumbprint (!!!!)"), std::string::npos);
  g_lines.clear();
  // CRC and MD5 sizes name digests, but no certificate thumbprint.
  EXPECT_FALSE(Configure(store, {"AAAAAA==", std::string(22, 'A') + "==", std::string(8, 'A')}));
  // The three texts decode to 4, 16 and 6 bytes. The first two are sizes of known digests and the
  // last is none, but each is refused with a line of its own.
  ASSERT_EQ(g_lines.size(), 3u);
  for (const std::string& line : g_lines)
    EXPECT_NE(line.find("Unable to detect hash for base64 thumbprint ("), std::string::npos) << line;
  EXPECT_TRUE(Configure(store, {sha256}));  // already held: still valid
  // The answer is about the dictionary passed in and not about the store, which still holds the
  // thumbprint added before.
  EXPECT_FALSE(Configure(store, {}));
  CertStoreThumbprint_Release(&store);
}

TEST(CertStoreThumbprint, TimedTrustEndsAtTheExactSecond) {
  test::FakeTime clock(1000.0);
  X509* leaf = test::LoadTree("rsa-leaf");
  X509* other = test::LoadTree("ec-leaf");
  // Holds up to 4 timed entries for 10 seconds each. The configured thumbprint of leaf is kept
  // apart from these and has no expiry.
  core::CertStoreThumbprint store(4, 10);
  EXPECT_TRUE(Configure(&store, {Base64Thumbprint(leaf, &kSHA256HashInterface)}));
  store.Trust(leaf);
  clock.Advance(5);
  store.Trust(leaf);  // keeps its earlier expiry (1010)
  // Added at 1005, so this entry lasts until 1015.
  store.Trust(other);
  clock.Advance(4.5);
  // The time is 1009.5, half a second before the entry of leaf runs out.
  EXPECT_TRUE(Trusted(store, leaf, false));
  clock.Advance(0.5);  // 1010: expired, although configured
  // The look-up that meets the expired entry answers no and drops it. Only the next one gets past
  // the cache to the configured set, so the same question has two answers in a row.
  EXPECT_FALSE(Trusted(store, leaf, false));
  EXPECT_TRUE(Trusted(store, leaf, false));  // the configured set again
  EXPECT_TRUE(Trusted(store, other, false));
  clock.Advance(5);  // 1015
  EXPECT_FALSE(Trusted(store, other, false));
  // Nothing is configured for other, so unlike leaf it stays untrusted after its entry has been
  // dropped.
  EXPECT_FALSE(Trusted(store, other, false));
  X509_Delete(leaf);
  X509_Delete(other);
}

TEST(CertStoreThumbprint, FullCacheEvictsTheOldest) {
  test::FakeTime clock(1000.0);
  const char* names[] = {"rsa-leaf", "ec-leaf", "rsa-int", "ec-int"};
  std::vector<X509*> certificates;
  for (const char* name : names) certificates.push_back(test::LoadTree(name));
  core::CertStoreThumbprint store(3, 100);
  // The entries are added at 1000, 1001 and 1002 and expire at 1100, 1101 and 1102. The clock then
  // stands at 1003.
  for (int i = 0; i < 3; ++i) {
    store.Trust(certificates[i]);
    clock.Advance(1);
  }
  store.Trust(certificates[3]);
  // There is room for three, so the fourth entry pushed out the one added first, although it had
  // 97 seconds left.
  EXPECT_FALSE(Trusted(store, certificates[0], true));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(Trusted(store, certificates[i], true)) << names[i];
  // Expired entries go first.
  clock.Advance(98.5);  // the second expires at 1101
  store.Trust(certificates[0]);
  EXPECT_FALSE(Trusted(store, certificates[1], true));
  // The time is 1101.5. The second entry ended at 1101, while the third lasts until 1102 and must
  // not be lost to the new one.
  EXPECT_TRUE(Trusted(store, certificates[2], true));
  EXPECT_TRUE(Trusted(store, certificates[0], true));
  for (X509* x509 : certificates) X509_Delete(x509);
}

TEST(CertStoreThumbprint, SignerOfAnX5cChain) {
  X509* leaf = test::LoadTree("rsa-leaf");
  X509* intermediate = test::LoadTree("rsa-int");
  core::CertStoreThumbprint* store = CertStoreThumbprint_Create();
  // Only the intermediate is configured. The leaf can therefore be accepted only through its
  // issuer, never by its own thumbprint.
  Configure(store, {Base64Thumbprint(intermediate, &kSHA256HashInterface)});
  CertStoreInterface* record = CertStoreThumbprint_GetInterfaceHandle(store);
  auto ask = [&](const std::string& x5c) {
    void* header = Dictionary_Create();
    void* list = nullptr;
    Dictionary_AddList(header, "x5c", &list);
    if (!x5c.empty()) Dictionary_AddString(list, nullptr, x5c.c_str());
    // An empty argument stands for a header without "x5c", so the list just added is removed
    // again.
    if (x5c.empty()) Dictionary_RemoveByKey(header, "x5c");
    CryptAsymmetric* key = nullptr;
    bool denied = true;
    const bool trusted = CertStoreInterface_X509IsTrustedJWS(record, header, &key, &denied);
    EXPECT_FALSE(denied);
    // Trust and key must come together: a yes without a key would leave the caller nothing to
    // verify the signature with.
    EXPECT_EQ(trusted, key != nullptr);
    if (key != nullptr) CryptAsymmetric_Release(&key);
    Dictionary_Release(&header);
    return trusted;
  };
  const std::string leaf_text = core::Base64::Encode(test::DerOf(leaf), SIZE_MAX);
  EXPECT_FALSE(ask(leaf_text));  // the intermediate is not in the chain
  EXPECT_FALSE(ask(""));
  EXPECT_FALSE(ask("AAA"));
  // A chain of the leaf and its issuer.
  void* header = Dictionary_Create();
  void* list = nullptr;
  Dictionary_AddList(header, "x5c", &list);
  // The signer comes first and its issuer after it. The same leaf was refused above, so it is the
  // added intermediate that makes the difference.
  Dictionary_AddString(list, nullptr, leaf_text.c_str());
  Dictionary_AddString(list, nullptr, core::Base64::Encode(test::DerOf(intermediate), SIZE_MAX).c_str());
  CryptAsymmetric* key = nullptr;
  bool denied = false;
  EXPECT_TRUE(CertStoreInterface_X509IsTrustedJWS(record, header, &key, &denied));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(CryptAsymmetric_GetKeyBits(key), 2048);
  CryptAsymmetric_Release(&key);
  Dictionary_Release(&header);
  CertStoreInterface_Release(&record);
  CertStoreThumbprint_Release(&store);
  X509_Delete(leaf);
  X509_Delete(intermediate);
}

// With room for one entry, nearly every Trust pushes out the other certificate while the second
// thread is looking entries up. This keeps adding, evicting and reading in constant conflict.
TEST(CertStoreThumbprintConcurrency, TrustAndIsTrustedOnTwoThreads) {
  X509* a = test::LoadTree("rsa-leaf");
  X509* b = test::LoadTree("ec-leaf");
  core::CertStoreThumbprint store(1, 1800);
  std::thread truster([&] {
    for (int i = 0; i < 200; ++i) store.Trust(i % 2 ? a : b);
  });
  int answers = 0;
  for (int i = 0; i < 200; ++i) {
    bool denied = false;
    // The parity is the reverse of the truster's, so that the two threads tend to work on
    // different certificates in the same round.
    answers += store.IsTrusted(i % 2 ? b : a, true, &denied);
  }
  truster.join();
  // How many look-ups succeed depends on how the threads interleave, so only the upper limit is
  // fixed.
  EXPECT_LE(answers, 200);
  X509_Delete(a);
  X509_Delete(b);
}

}  // namespace
