/*
 * Checks the RSA functions against the openssl command in both directions: signatures made by one
 * side must verify on the other, and ciphertext made here must decrypt there. The RSAPeer fixture
 * makes a set of keys once, writes each in four DER forms and shares the paths with its tests
 * through static members. Most refusal tests start from a block, signature or key that is nearly
 * right, so that a single rule decides the result. Signing takes a complete DigestInfo, while
 * verifying takes the bare digest and a format that says what the block should hold.
 */
#include "core/crypto/rsa.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/bigint.h"
#include "core/trust/authenticate-switch.h"
#include "tests/core/crypto/crypto_files.h"
#include "tests/support/peer_command.h"
#include "tests/support/shared_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Bytes;
using test::ReadBytes;

// DER DigestInfo prefixes (with NULL parameters) by digest name.
const std::map<std::string, std::string> kDigestInfoPrefix = {
    {"md5", "3020300c06082a864886f70d020505000410"},
    {"sha1", "3021300906052b0e03021a05000414"},
    {"sha256", "3031300d060960864801650304020105000420"},
    {"sha384", "3041300d060960864801650304020205000430"},
    {"sha512", "3051300d060960864801650304020305000440"},
};

// The prefix ends with the length of the digest, so the digest must have the size that belongs to
// md: SHA-1 gives 15 + 20 = 35 bytes. An unknown name makes at() throw.
std::vector<uint8_t> DigestInfo(const std::string& md, const std::vector<uint8_t>& digest) {
  std::vector<uint8_t> info = test::FromHex(kDigestInfoPrefix.at(md));
  info.insert(info.end(), digest.begin(), digest.end());
  return info;
}

// One key made by openssl genpkey, in every DER form.
struct Key {
  std::string name;
  int bits;
  std::string pkcs8, pkcs1, spki, rsa_public;  // paths
};

class RSAPeer : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed ASSERT here leaves keys_ empty.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::WriteFile(*dir_ / "message", "signed by both sides");
    // Tests pick keys by position: keys_[0] is the 1024-bit key, keys_[1] the 2048-bit one with e
    // = 65537 and keys_[3] the 3072-bit one with e = 3. Add new specs at the end, or those tests
    // change their meaning.
    const struct {
      const char* name;
      int bits;
      int e;
    } specs[] = {{"k1024", 1024, 65537}, {"k2048", 2048, 65537}, {"k2048e3", 2048, 3},
                 {"k3072e3", 3072, 3},   {"k4096", 4096, 65537}};
    // Key generation is the slow part (seconds at 4096 bits): made once for
    // every test process of the build.
    const bool made = test::UseSharedFixture("rsa-peer-keys-1", dir_->path(), [&](const std::string& into) {
      // The private key is made first because the other three commands convert it. The chain stops
      // at the first command that fails, and the false result then reaches the ASSERT below.
      for (const auto& spec : specs) {
        const std::string base = into + spec.name;
        if (!test::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(spec.bits) +
                              " -pkeyopt rsa_keygen_pubexp:" + std::to_string(spec.e) + " -outform DER -out " + base +
                              ".p8 2>/dev/null") ||
            !test::RunCommand("openssl rsa -inform DER -in " + base + ".p8 -traditional -outform DER -out " + base +
                              ".p1 2>/dev/null") ||
            !test::RunCommand("openssl pkey -inform DER -in " + base + ".p8 -pubout -outform DER -out " + base +
                              ".spki") ||
            !test::RunCommand("openssl rsa -inform DER -in " + base + ".p8 -RSAPublicKey_out -outform DER -out " +
                              base + ".rsapub 2>/dev/null"))
          return false;
      }
      return true;
    });
    ASSERT_TRUE(made) << "openssl could not make the keys";
    for (const auto& spec : specs) {
      // The suffixes have to match those written by the lambda above.
      const std::string base = *dir_ / spec.name;
      keys_.push_back(Key{spec.name, spec.bits, base + ".p8", base + ".p1", base + ".spki", base + ".rsapub"});
    }
  }
  // The members are static and outlive the suite; when the tests are repeated in one process,
  // SetUpTestSuite() appends to keys_ again, so it must be empty by then.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    keys_.clear();
  }

  static std::string Message() { return *dir_ / "message"; }

  // Owns one RSA handle and releases it on scope exit, including when a failed ASSERT returns
  // early from the test.
  struct Object {
    Object() : handle(RSA_Create()) {}
    ~Object() { RSA_Delete(&handle); }
    void* handle;
  };

  // Serves both public forms, SubjectPublicKeyInfo and the bare RSAPublicKey; the caller does not
  // say which one the file holds.
  static bool LoadPublic(void* rsa, const std::string& path) {
    const std::vector<uint8_t> der = ReadBytes(path);
    return RSA_SetPublicKey(rsa, der.data(), int32_t(der.size()));
  }
  static bool LoadPrivate(void* rsa, const std::string& path) {
    const std::vector<uint8_t> der = ReadBytes(path);
    return RSA_SetPrivateKey(rsa, der.data(), int32_t(der.size()));
  }
  // Takes the bare digest even in the default format, where the signed block must carry a
  // DigestInfo around it.
  static bool Verify(void* rsa, const std::vector<uint8_t>& digest, const std::vector<uint8_t>& signature,
                     int format = kCryptAsymmetricFormatDigestInfo) {
    return RSA_Verify(rsa, digest.data(), int32_t(digest.size()), signature.data(), int32_t(signature.size()),
                      format);
  }

  static test::TempDir* dir_;
  static std::vector<Key> keys_;
};

test::TempDir* RSAPeer::dir_ = nullptr;
std::vector<Key> RSAPeer::keys_;

TEST_F(RSAPeer, OpenSSLSignaturesVerifyInEveryKeyForm) {
  for (const Key& key : keys_) {
    for (const char* md : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
      const std::vector<uint8_t> signature = test::OpenSSLSign(*dir_, md, key.pkcs8, Message());
      // A signature is always as long as the modulus, leading zero bytes included: 256 bytes for
      // 2048 bits.
      ASSERT_EQ(int(signature.size()), key.bits / 8) << key.name << " " << md;
      std::vector<uint8_t> digest = test::OpenSSLDigest(md, Message());
      for (const std::string& form : {key.spki, key.rsa_public, key.pkcs8, key.pkcs1}) {
        Object rsa;
        // Compares paths, not contents: the form is private when it is one of the two private key
        // files.
        const bool is_private = form == key.pkcs8 || form == key.pkcs1;
        ASSERT_TRUE(is_private ? LoadPrivate(rsa.handle, form) : LoadPublic(rsa.handle, form)) << form;
        EXPECT_EQ(RSA_HasPrivateKey(rsa.handle), is_private);
        EXPECT_TRUE(Verify(rsa.handle, digest, signature)) << key.name << " " << md << " " << form;
      }
      Object rsa;
      LoadPublic(rsa.handle, key.spki);
      // One flipped bit is enough for a refusal. It is flipped back afterwards so that only the
      // missing byte can fail the next check.
      digest[0] ^= 1;
      EXPECT_FALSE(Verify(rsa.handle, digest, signature)) << "changed digest";
      digest[0] ^= 1;
      std::vector<uint8_t> shorter(signature.begin() + 1, signature.end());
      EXPECT_FALSE(Verify(rsa.handle, digest, shorter)) << "one byte short";
    }
  }
}

TEST_F(RSAPeer, OurSignaturesAndCiphertextsOpenInOpenSSL) {
  for (const Key& key : keys_) {
    Object rsa;
    // A PKCS#1 private key also holds n and e, so this one handle can sign, verify and encrypt.
    ASSERT_TRUE(LoadPrivate(rsa.handle, key.pkcs1));
    const int k = key.bits / 8;
    for (const char* md : {"sha1", "sha256", "sha512"}) {
      const std::vector<uint8_t> digest = test::OpenSSLDigest(md, Message());
      const std::vector<uint8_t> info = DigestInfo(md, digest);
      // One byte more than the signature needs, because RSA_Sign() refuses a buffer of exactly k
      // bytes; SigningRefusals pins that limit.
      std::vector<uint8_t> signature(size_t(k) + 1);
      int32_t written = 0;
      ASSERT_TRUE(RSA_Sign(rsa.handle, info.data(), int32_t(info.size()), signature.data(), k + 1, &written));
      ASSERT_EQ(written, k);
      signature.resize(size_t(k));
      EXPECT_TRUE(test::OpenSSLVerifies(*dir_, md, key.spki, Message(), signature)) << key.name << " " << md;
      // Signed as a DigestInfo but verified with the digest alone.
      EXPECT_TRUE(Verify(rsa.handle, digest, signature));
    }
    const std::string text = "a secret for the peer";
    std::vector<uint8_t> ciphertext(size_t(k) + 1);
    int32_t written = 0;
    ASSERT_TRUE(RSA_PublicKeyEncrypt(rsa.handle, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                                     ciphertext.data(), k + 1, &written));
    ciphertext.resize(size_t(written));
    const std::string in = test::WriteBytes(*dir_, "ciphertext", ciphertext);
    // pkeyutl uses PKCS#1 v1.5 padding unless told otherwise. A failed command yields an empty
    // string, which cannot equal the text.
    EXPECT_EQ(test::RunCommand("openssl pkeyutl -decrypt -keyform DER -inkey " + key.pkcs8 + " -in " + in).value_or(""),
              text)
        << key.name;
  }
}

TEST_F(RSAPeer, SigningRefusals) {
  // A 2048-bit key, so k is 256 in the limits below.
  const Key& key = keys_[1];
  Object rsa;
  // 15 prefix bytes and 20 digest bytes make the 35 passed to RSA_Sign().
  const std::vector<uint8_t> info = DigestInfo("sha1", std::vector<uint8_t>(20, 7));
  std::vector<uint8_t> out(512);
  int32_t written = -1;
  EXPECT_FALSE(RSA_Sign(rsa.handle, info.data(), 35, out.data(), 512, &written)) << "no key";
  ASSERT_TRUE(LoadPublic(rsa.handle, key.spki));
  EXPECT_FALSE(RSA_Sign(rsa.handle, info.data(), 35, out.data(), 512, &written)) << "public key only";
  ASSERT_TRUE(LoadPrivate(rsa.handle, key.pkcs8));
  EXPECT_TRUE(RSA_Sign(rsa.handle, info.data(), 35, out.data(), 257, &written));
  EXPECT_FALSE(RSA_Sign(rsa.handle, info.data(), 35, out.data(), 256, &written)) << "buffer must exceed the block";
  // PKCS#1 v1.5 padding takes at least 11 bytes: two leading bytes, eight of filler and a zero.
  // That leaves 256 - 11 = 245 for data, and this block is one byte longer.
  std::vector<uint8_t> long_block(256 - 10, 1);
  EXPECT_FALSE(RSA_Sign(rsa.handle, long_block.data(), 246, out.data(), 512, &written)) << "over k - 11";
  EXPECT_FALSE(RSA_PublicKeyEncrypt(rsa.handle, long_block.data(), 246, out.data(), 512, &written));
  EXPECT_TRUE(RSA_PublicKeyEncrypt(rsa.handle, long_block.data(), 245, out.data(), 512, &written));
}

// Blocks raised to d with raw RSA by openssl; only the well-formed ones and
// the DigestInfo without NULL parameters pass.
TEST_F(RSAPeer, CraftedBlocks) {
  const Key& key = keys_[1];
  const int k = 256;
  const std::vector<uint8_t> digest(32, 0x5a);
  const std::string info = test::ToHex(DigestInfo("sha256", digest));
  const std::string hex_digest = test::ToHex(digest);
  // Builds a block in hex: the two leading bytes, ff filler bytes, the zero separator and then t.
  // The length is up to the caller.
  auto block = [&](const std::string& head, int ff, const std::string& t) {
    std::string hex = head;
    for (int i = 0; i < ff; i++) hex += "ff";
    hex += "00" + t;
    return hex;
  };
  // Picks the filler so that the block comes to k bytes. t is hex, two digits a byte: a SHA-256
  // DigestInfo of 51 bytes gets 256 - 3 - 51 = 202 bytes of FF.
  auto padded = [&](const std::string& head, const std::string& t) {
    return block(head, k - 3 - int(t.size() / 2), t);
  };
  // Leaving out the two NULL bytes shortens both enclosing sequences by two: 31 becomes 2f and 0d
  // becomes 0b.
  const std::string no_null = "302f300b0609608648016503040201" "0420" + hex_digest;
  // The row with seven FF bytes fills the rest with zeros before the DigestInfo, 256 - 10 - 51 =
  // 195 of them, to keep the full length. The replace() call changes hex digits 10 and 11, which
  // are byte 5, the fourth filler byte.
  const struct {
    const char* name;
    std::string hex;
    bool ok;
  } cases[] = {
      {"well formed", padded("0001", info), true},
      {"no NULL parameters", padded("0001", no_null), true},
      {"seven FF", block("0001", 7, std::string(size_t(2 * (k - 10) - info.size()), '0') + info), false},
      {"block type 0", padded("0000", info), false},
      {"block type 2", padded("0002", info), false},
      {"byte after the DigestInfo", padded("0001", info + "00"), false},
      {"SHA-1 OID with a 32-byte digest",
       padded("0001", "302d300906052b0e03021a05000420" + hex_digest), false},
      {"parameter bytes", padded("0001", "3033300f0609608648016503040201050100" "0420" + hex_digest), false},
      {"long-form lengths", padded("0001", "308131300d060960864801650304020105000420" + hex_digest), false},
      {"padding byte not FF", padded("0001", info).replace(10, 2, "fe"), false},
      {"digest in the block, format 2", padded("0001", hex_digest), false},
  };
  Object rsa;
  ASSERT_TRUE(LoadPublic(rsa.handle, key.spki));
  for (const auto& c : cases) {
    const std::vector<uint8_t> em = test::FromHex(c.hex);
    // Raw RSA needs input of exactly the modulus length, so a slip in a row stops here and does
    // not pass for a refusal.
    ASSERT_EQ(int(em.size()), k) << c.name;
    const std::string in = test::WriteBytes(*dir_, "block", em);
    // Without padding, openssl raises the block to d as it stands, and verifying with the public
    // key brings back exactly these bytes.
    const auto raw = test::RunCommand("openssl pkeyutl -decrypt -keyform DER -inkey " + key.pkcs8 + " -in " + in +
                                      " -pkeyopt rsa_padding_mode:none");
    ASSERT_TRUE(raw) << c.name;
    EXPECT_EQ(Verify(rsa.handle, digest, Bytes(*raw)), c.ok) << c.name;
  }
  // Format 1 compares the bare digest.
  const std::vector<uint8_t> em = test::FromHex(padded("0001", hex_digest));
  const auto raw = test::RunCommand("openssl pkeyutl -decrypt -keyform DER -inkey " + key.pkcs8 + " -in " +
                                    test::WriteBytes(*dir_, "block", em) + " -pkeyopt rsa_padding_mode:none");
  // The same block is the last row above, where the default format refuses it; here only the
  // format differs.
  EXPECT_TRUE(Verify(rsa.handle, digest, Bytes(*raw), kCryptAsymmetricFormatDigest));

  // A signature of n itself, and one above n.
  std::vector<uint8_t> modulus = test::FromHex(
      test::RunCommand("openssl rsa -inform DER -in " + key.pkcs8 + " -noout -modulus 2>/dev/null | cut -d= -f2")
          .value_or("")
          .substr(0, 512));
  // 512 hex digits are 256 bytes; the cut also drops the newline after them.
  ASSERT_EQ(modulus.size(), 256u);
  // A signature has to be a number below n.
  EXPECT_FALSE(Verify(rsa.handle, digest, modulus));
  // n is odd, so this either raises the last byte or leaves n as it was; the value is not below n
  // in either case.
  modulus[255] = 0xff;
  EXPECT_FALSE(Verify(rsa.handle, digest, modulus));
}

// The classic forgery for e = 3 against verifiers that parse T loosely: the
// cube root of a block with the right prefix and garbage after it.
TEST_F(RSAPeer, CubeRootForgeryRefused) {
  const Key& key = keys_[3];  // 3072 bits, e = 3
  const std::vector<uint8_t> digest = test::OpenSSLDigest("sha256", Message());
  const std::string prefix = "0001ffffffffffffffff00" + test::ToHex(DigestInfo("sha256", digest));
  // x is the largest 384-byte number that starts with the 62 bytes of p. The search ends on the
  // smallest number whose cube reaches x, so s is the largest with a cube below it. Neighbouring
  // cubes here lie far closer together than the 322 free bytes span, which keeps p intact. The
  // cube starts with 0001 and so stays below the 3072-bit n: no reduction takes place.
  const std::string script =
      "import sys\n"
      "k=384\n"
      "p=bytes.fromhex('" + prefix + "')\n"
      "x=int.from_bytes(p+b'\\xff'*(k-len(p)),'big')\n"
      "lo,hi=0,1<<(8*k)\n"
      "while lo<hi:\n"
      "  m=(lo+hi)//2\n"
      "  if m**3<x: lo=m+1\n"
      "  else: hi=m\n"
      "s=lo-1\n"
      "assert (s**3).to_bytes(k,'big').startswith(p)\n"
      "print(s.to_bytes(k,'big').hex())\n";
  test::WriteFile(*dir_ / "forge.py", script);
  const auto forged = test::RunCommand("python3 " + (*dir_ / "forge.py"));
  ASSERT_TRUE(forged);
  Object rsa;
  ASSERT_TRUE(LoadPublic(rsa.handle, key.spki));
  // 768 hex digits are the 384 bytes of the signature, without the newline that print adds.
  EXPECT_FALSE(Verify(rsa.handle, digest, test::FromHex(forged->substr(0, 768))));
}

TEST_F(RSAPeer, EightKilobitFixture) {
  const std::string message = test::FixturePath("message.txt");
  const std::vector<uint8_t> digest = test::OpenSSLDigest("sha256", message);
  Object rsa;
  ASSERT_TRUE(LoadPublic(rsa.handle, test::FixturePath("rsa8192.pub.der")));
  EXPECT_TRUE(Verify(rsa.handle, digest, ReadBytes(test::FixturePath("rsa8192.sha256.sig"))));
  // Loaded into the handle that already holds the public key; no reset is needed in between.
  ASSERT_TRUE(LoadPrivate(rsa.handle, test::FixturePath("rsa8192.key.der")));
  const std::vector<uint8_t> info = DigestInfo("sha256", digest);
  // An 8192-bit key signs 1024 bytes, and the buffer must be larger than that.
  std::vector<uint8_t> signature(1025);
  int32_t written = 0;
  ASSERT_TRUE(RSA_Sign(rsa.handle, info.data(), int32_t(info.size()), signature.data(), 1025, &written));
  signature.resize(size_t(written));
  test::TempDir dir;
  EXPECT_TRUE(test::OpenSSLVerifies(dir, "sha256", test::FixturePath("rsa8192.pub.der"), message, signature));
}

TEST_F(RSAPeer, RefusedKeysLeaveNoKey) {
  BigInt e, n, big;
  // The values are hex: 10001 is 65537 and 10000 is 65536. C0FFEE03 is odd and just two above its
  // modulus, so parity is not what rules it out.
  const struct {
    const char* name;
    const char* e;
    const char* n;
  } cases[] = {
      {"even modulus", "10001", "C0FFEE00"},
      {"modulus one", "3", "1"},
      {"even exponent", "10000", "C0FFEE01"},
      {"exponent one", "1", "C0FFEE01"},
      {"exponent not below n", "C0FFEE03", "C0FFEE01"},
  };
  for (const auto& c : cases) {
    Object rsa;
    // A good key goes in first, so each refused pair meets a handle that is already in use.
    ASSERT_TRUE(LoadPublic(rsa.handle, keys_[0].spki));
    BigInt_ImportHex(&e, c.e);
    BigInt_ImportHex(&n, c.n);
    EXPECT_FALSE(RSA_SetPublicKeyPair(rsa.handle, &e, &n)) << c.name;
    EXPECT_FALSE(Verify(rsa.handle, std::vector<uint8_t>(20), std::vector<uint8_t>(128))) << c.name;
  }
  // More than 1024 bytes, and a 65-bit exponent above 3072 bits.
  Object rsa;
  BigInt_SetWord(&e, 3);
  // 2050 hex digits make 1025 bytes, one over the limit. The final 1 keeps the number odd, so it
  // is not refused as even.
  BigInt_ImportHex(&big, ("1" + std::string(2048, '0') + "1").c_str());
  EXPECT_FALSE(RSA_SetPublicKeyPair(rsa.handle, &e, &big));
  BigInt_ImportHex(&big, ("F" + std::string(1022, '0') + "1").c_str());  // 4092 bits
  EXPECT_TRUE(RSA_SetPublicKeyPair(rsa.handle, &e, &big));
  // 17 hex digits with a leading 1 give 65 bits. The modulus is the one just accepted with e = 3,
  // so the exponent is what is refused.
  BigInt_ImportHex(&e, "10000000000000001");
  EXPECT_FALSE(RSA_SetPublicKeyPair(rsa.handle, &e, &big));
  // A private key whose load fails after the modulus was read.
  ASSERT_TRUE(LoadPrivate(rsa.handle, keys_[0].pkcs1));
  std::vector<uint8_t> der = ReadBytes(keys_[0].pkcs1);
  der.resize(der.size() / 2);
  EXPECT_FALSE(RSA_SetPrivateKey(rsa.handle, der.data(), int32_t(der.size())));
  // The complete key loaded before must be gone too, not only the half that was read.
  EXPECT_FALSE(RSA_HasPrivateKey(rsa.handle));
  // A null pointer or a zero length is refused with false here and does not stop the process.
  EXPECT_FALSE(RSA_SetPublicKey(rsa.handle, nullptr, 10));
  EXPECT_FALSE(RSA_SetPublicKey(rsa.handle, der.data(), 0));
}

TEST_F(RSAPeer, SecuritySwitchOffAcceptsWithoutComputing) {
  Object rsa;
  // The switch belongs to no handle, so it must be back on before other tests verify anything.
  // EXPECT is used in between because a failing ASSERT would return before that.
  Authenticate_SetEnabled(false);
  EXPECT_TRUE(Verify(rsa.handle, std::vector<uint8_t>(20), std::vector<uint8_t>(3)));
  Authenticate_SetEnabled(true);
  // Same keyless handle and 3-byte signature as above, so the switch alone accounts for the
  // earlier success.
  EXPECT_FALSE(Verify(rsa.handle, std::vector<uint8_t>(20), std::vector<uint8_t>(3)));
}

TEST_F(RSAPeer, InterfaceTable) {
  EXPECT_STREQ(kRSAInterface.name, "RSA");
  void* rsa = kRSAInterface.Create();
  EXPECT_TRUE(kRSAInterface.InitParams(rsa, "ignored"));
  // A handle from the table's Create() also works with the plain RSA functions.
  EXPECT_TRUE(LoadPrivate(rsa, keys_[0].pkcs8));
  // Reset drops the key but keeps the handle, which still answers queries and has to be deleted.
  EXPECT_TRUE(kRSAInterface.Reset(rsa));
  EXPECT_FALSE(kRSAInterface.HasPrivateKey(rsa));
  kRSAInterface.Delete(&rsa);
  EXPECT_EQ(rsa, nullptr);
}

TEST(RSADeathTest, ProgrammingErrorsStop) {
  void* rsa = RSA_Create();
  BigInt e, n;
  BigInt_SetWord(&e, 3);
  BigInt_SetWord(&n, 0xC0FFEE01);
  RSA_SetPublicKeyPair(rsa, &e, &n);
  std::vector<uint8_t> big(1024), out(16);
  // The signature is 4 bytes long, like the modulus, while the digest of 1024 is not below the
  // block size; the assertion names that bound.
  EXPECT_DEATH(RSA_Verify(rsa, big.data(), 1024, out.data(), 4, 2),
               "Assertion failed \\(digest_size < countof\\(block\\)\\) RSA digest overflow");
  void* empty = RSA_Create();
  int32_t written = 0;
  // Encrypting without a key stops the process, whereas RSA_Sign() without one returns false.
  EXPECT_DEATH(RSA_PublicKeyEncrypt(empty, out.data(), 1, out.data(), 16, &written), "Pointer is NULL");
  // The first word is read as the class tag, and the message prints it padded to eight digits.
  uint32_t other[16] = {0x1234};
  EXPECT_DEATH(RSA_HasPrivateKey(other), "Class mismatch pointer \\(0x.*: expected 0x8f84840d but was 0x00001234\\)");
  RSA_Delete(&empty);
  RSA_Delete(&rsa);
}

}  // namespace
