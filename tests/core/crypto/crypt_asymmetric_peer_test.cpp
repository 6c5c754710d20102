/*
 * Tests a handle that verifies signatures with RSA or ECDSA, using keys and signatures made by the
 * openssl command line. Usually openssl writes a key file, its public half is read back as DER and
 * decoded, and the handle picks the algorithm from that element. Key files stay in the fixture's
 * temporary directory under a known name, so a later step can sign with the private key that
 * matches the bound one. Handles count references, and a release also clears the caller's pointer.
 */
#include "core/crypto/crypt-asymmetric.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/ecdsa.h"
#include "core/crypto/rsa.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "tests/core/crypto/crypto_files.h"
#include "core/core.h"
#include "tests/support/core_environment.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ReadBytes;

// Where Capture puts its lines; while it is null, Capture drops them. It must be cleared before
// the vector it points to goes out of scope.
std::vector<std::string>* g_lines = nullptr;

bool Capture(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer line off after 511 characters and still terminates it.
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (g_lines != nullptr) g_lines->push_back(line);
  return true;
}

class CryptAsymmetricPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    crypt_ = CryptAsymmetric_Create();
    test::WriteFile(dir_ / "message", "one handle, two algorithms");
  }
  void TearDown() override {
    // Releasing a null handle stops the process, hence the check.
    if (crypt_ != nullptr) CryptAsymmetric_Release(&crypt_);
  }

  // A SubjectPublicKeyInfo made by openssl from a genpkey/ecparam command.
  std::vector<uint8_t> Spki(const std::string& generate, const std::string& name) {
    // The name decides the files: p256 leaves p256.key behind for signing. generate must be a
    // command that takes -out, which is appended to it.
    const std::string key = dir_ / (name + ".key"), spki = dir_ / (name + ".spki");
    EXPECT_TRUE(test::RunCommand(generate + " -out " + key + " 2>/dev/null"));
    EXPECT_TRUE(test::RunCommand("openssl pkey -in " + key + " -pubout -outform DER -out " + spki));
    return ReadBytes(spki);
  }

  bool Bind(const std::vector<uint8_t>& der) {
    ASN1* root = ASN1_Create();
    // The key is the first element under the root, not the root itself. The tree is gone when Bind
    // returns and tests verify afterwards, so a bound key must not point into the tree or into
    // der.
    const bool ok = ASN1_Decode(root, der.data(), int32_t(der.size())) &&
                    CryptAsymmetric_SetPublicKeyFromASN1(crypt_, ASN1_GetElement(root, 0));
    ASN1_Delete(root);
    return ok;
  }

  test::TempDir dir_;
  CryptAsymmetric* crypt_ = nullptr;
};

TEST_F(CryptAsymmetricPeer, ChoosesTheAlgorithmFromTheKey) {
  ASSERT_TRUE(Bind(Spki("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa")));
  EXPECT_STREQ(CryptAsymmetric_GetInterface(crypt_)->name, "RSA");
  // Binding ECDSA deletes the RSA object first (ASan reports a leak otherwise).
  ASSERT_TRUE(Bind(Spki("openssl ecparam -genkey -name secp384r1", "p384")));
  EXPECT_STREQ(CryptAsymmetric_GetInterface(crypt_)->name, "ECDSA");
}

TEST_F(CryptAsymmetricPeer, RefusedKeys) {
  const std::vector<uint8_t> p256 = Spki("openssl ecparam -genkey -name prime256v1", "p256");
  // The unaltered key has to bind, so that the refusals of its altered copies can be put down to
  // the changed byte.
  ASSERT_TRUE(Bind(p256));
  std::vector<uint8_t> unknown_curve = p256;
  const std::vector<uint8_t> curve_oid = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  auto at = std::search(unknown_curve.begin(), unknown_curve.end(), curve_oid.begin(), curve_oid.end());
  ASSERT_NE(at, unknown_curve.end());
  // at points to the tag 06, so at[9] is the last content byte of the identifier. It changes while
  // the lengths stay, so the DER still decodes but names a different curve identifier.
  at[9] = 0x08;
  std::vector<uint8_t> unused_bits = p256;
  // The point ends the key: 04 and two 32-byte coordinates, 65 bytes. The byte before it counts
  // the unused bits, and two bytes further back stands the BIT STRING tag 03.
  const size_t unused = unused_bits.size() - 65 - 1;  // 03 42 00 04 x y
  ASSERT_EQ(unused_bits[unused - 2], 0x03);
  unused_bits[unused] = 1;
  std::vector<uint8_t> off_curve = p256;
  // Flips the lowest bit of y and leaves x, so the pair no longer satisfies the curve equation.
  off_curve.back() ^= 1;
  const struct {
    const char* name;
    std::vector<uint8_t> der;
  } cases[] = {
      {"Ed25519", Spki("openssl genpkey -algorithm ed25519", "ed25519")},
      {"explicit curve parameters", Spki("openssl ecparam -genkey -name prime256v1 -param_enc explicit", "explicit")},
      {"curve outside the table", unknown_curve},
      {"unused bits 1", unused_bits},
      {"point off the curve", off_curve},
      {"not a SubjectPublicKeyInfo", test::FromHex("3003020101")},
  };
  for (const auto& c : cases) EXPECT_FALSE(Bind(c.der)) << c.name;
}

TEST_F(CryptAsymmetricPeer, UnsupportedAlgorithmIsLogged) {
  std::vector<std::string> lines;
  g_lines = &lines;
  test::TempDir log_dir;
  test::ScopedCore core(kDebugFlagLog, (log_dir / "crypt.log").c_str());
  core::Log().Init("tarnex --verbose=0CryptAsymmetric", log_dir / "crypt.log");
  // The context pointer can be null because Capture ignores it and works through g_lines.
  CryptAsymmetric_SetLogCallback(crypt_, nullptr, Capture);
  EXPECT_FALSE(Bind(Spki("openssl genpkey -algorithm ed25519", "ed25519")));
  std::vector<uint8_t> p256 = Spki("openssl ecparam -genkey -name prime256v1", "p256");
  p256[p256.size() - 65 - 1] = 1;
  EXPECT_FALSE(Bind(p256));
  // Put back before the checks, since a failed ASSERT_EQ returns early and would leave the setting
  // and g_lines behind for later tests.
  core::Log().Init("tarnex --verbose=", log_dir / "crypt.log");
  g_lines = nullptr;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Unsupported public key algorithm 1.3.101.112"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Unsupported BIT STRING unused bits count (1)"), std::string::npos) << lines[1];
  // rfind from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(lines[0].rfind("CryptAsymmetric.", 0), 0u) << lines[0];
}

TEST_F(CryptAsymmetricPeer, KeyPairsAndReferences) {
  // An RSA key from exponent and modulus, as key sets give them.
  const std::string key = dir_ / "rsa.key";
  ASSERT_TRUE(test::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + key +
                               " 2>/dev/null"));
  // openssl prints Modulus= and the digits, and cut keeps the part after the sign. A line break at
  // the end would do no harm, since BigInt_ImportHex stops at the first character that is not a
  // hex digit. If the command fails, the empty text is refused by the import.
  const std::string modulus =
      test::RunCommand("openssl rsa -in " + key + " -noout -modulus | cut -d= -f2").value_or("");
  BigInt e, n;
  BigInt_SetWord(&e, 65537);
  ASSERT_TRUE(BigInt_ImportHex(&n, modulus.c_str()));
  // A bare exponent and modulus name no algorithm, so the table is chosen by hand before the key
  // is set.
  CryptAsymmetric_ResetInterface(crypt_, &kRSAInterface);
  ASSERT_TRUE(CryptAsymmetric_SetPublicKeyPair(crypt_, &e, &n));
  const std::vector<uint8_t> digest = test::OpenSSLDigest("sha256", dir_ / "message");
  const std::vector<uint8_t> signature = test::OpenSSLSign(dir_, "sha256", key, dir_ / "message");
  EXPECT_TRUE(CryptAsymmetric_Verify(crypt_, digest.data(), 32, signature.data(), int32_t(signature.size()), 2));

  CryptAsymmetric* second = CryptAsymmetric_AddRef(crypt_);
  // Gives back the second reference and clears second alone; crypt_ keeps its own until TearDown.
  CryptAsymmetric_Release(&second);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(CryptAsymmetric_Verify(crypt_, digest.data(), 32, signature.data(), int32_t(signature.size()), 2))
      << "still alive after the first release";
}

TEST_F(CryptAsymmetricPeer, ConcurrencyTwoThreadsVerifyThroughOneHandle) {
  const std::string key = dir_ / "p256.key";
  // The name p256 makes Spki write the very file that key points to, so the signature below fits
  // the bound key.
  ASSERT_TRUE(Bind(Spki("openssl ecparam -genkey -name prime256v1", "p256")));
  const std::vector<uint8_t> ec_digest = test::OpenSSLDigest("sha256", dir_ / "message");
  const std::vector<uint8_t> ec_signature = test::OpenSSLSign(dir_, "sha256", key, dir_ / "message");
  CryptAsymmetric* rsa = CryptAsymmetric_Create();
  {
    const std::vector<uint8_t> der = Spki("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa");
    ASN1* root = ASN1_Create();
    ASSERT_TRUE(ASN1_Decode(root, der.data(), int32_t(der.size())));
    ASSERT_TRUE(CryptAsymmetric_SetPublicKeyFromASN1(rsa, ASN1_GetElement(root, 0)));
    ASN1_Delete(root);
  }
  const std::vector<uint8_t> rsa_signature = test::OpenSSLSign(dir_, "sha256", dir_ / "rsa.key", dir_ / "message");
  // Both threads use both handles, 40 verifications each. Each thread counts failures in its own
  // int, which needs no lock, and the sum is read after both joins. ec_digest also serves RSA,
  // since it is the hash of the same message.
  auto work = [&](int* failures) {
    for (int i = 0; i < 20; i++) {
      if (!CryptAsymmetric_Verify(crypt_, ec_digest.data(), 32, ec_signature.data(), int32_t(ec_signature.size()),
                                  2))
        (*failures)++;
      if (!CryptAsymmetric_Verify(rsa, ec_digest.data(), 32, rsa_signature.data(), int32_t(rsa_signature.size()), 2))
        (*failures)++;
    }
  };
  int failures[2] = {0, 0};
  std::thread a(work, &failures[0]), b(work, &failures[1]);
  a.join();
  b.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  CryptAsymmetric_Release(&rsa);
}

TEST(CryptAsymmetricDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(CryptAsymmetric_Verify(CryptAsymmetric_Create(), nullptr, 0, nullptr, 0, 2), "Pointer is NULL")
      << "no table bound";
  // A local copy, so the shared table keeps its Verify. That entry is required, and its absence
  // stops the process as soon as the table is bound.
  CryptAsymmetricInterface table = kRSAInterface;
  table.Verify = nullptr;
  EXPECT_DEATH(CryptAsymmetric_ResetInterface(CryptAsymmetric_Create(), &table), "Pointer is NULL");
  table = kECDSAInterface;
  // InitParams may be empty: binding succeeds, and the stop comes only when the entry is called.
  table.InitParams = nullptr;
  CryptAsymmetric* crypt = CryptAsymmetric_Create();
  CryptAsymmetric_ResetInterface(crypt, &table);
  EXPECT_DEATH(CryptAsymmetric_InitParams(crypt, "1.3.132.0.34"), "Pointer is NULL") << "empty optional slot";
  CryptAsymmetric_Release(&crypt);
  // The first release set crypt to null, so the second one meets a null handle.
  EXPECT_DEATH(CryptAsymmetric_Release(&crypt), "Pointer is NULL");
  uint32_t other[16] = {};
  // The class marker is word 9 here, 36 bytes in, and not the first word as in ASN1 and BigInt.
  other[9] = 0x1234;
  EXPECT_DEATH(CryptAsymmetric_AddRef(reinterpret_cast<CryptAsymmetric*>(other)),
               "Class mismatch pointer \\(0x.*: expected 0xe6f040d7 but was 0x00001234\\)");
}

}  // namespace
