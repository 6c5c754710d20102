/*
 * Exchanges ECDSA signatures with the openssl command in both directions on eight curves, then
 * checks which signatures and private keys are refused. The fixture writes one message file per
 * test and generates key files in a temporary directory; PublicKey loads the public half through
 * the generic asymmetric interface, while signing calls the ECDSA functions directly. A signer
 * needs its curve set before its private key. The malformed cases are built by re-encoding or
 * editing one valid signature, so each differs from an accepted input in a known way.
 */
#include "core/crypto/ecdsa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "tests/core/crypto/crypto_files.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ReadBytes;

struct Curve {
  const char* name;  // OpenSSL's
  const char* oid;
  std::vector<const char*> digests;
};

// Some digests are longer than the group order, such as sha256 on the 192-bit curves or sha512 on
// prime256v1, where ECDSA uses just the leftmost bits. On secp521r1 both are shorter. Two tests
// pick prime256v1 as index 5.
const Curve kCurves[] = {
    {"secp192k1", "1.3.132.0.31", {"sha1", "sha256"}},
    {"prime192v1", "1.2.840.10045.3.1.1", {"sha1", "sha256"}},
    {"secp224k1", "1.3.132.0.32", {"sha256"}},
    {"secp224r1", "1.3.132.0.33", {"sha256"}},
    {"secp256k1", "1.3.132.0.10", {"sha256"}},
    {"prime256v1", "1.2.840.10045.3.1.7", {"sha1", "sha256", "sha512"}},
    {"secp384r1", "1.3.132.0.34", {"sha384", "sha512"}},
    {"secp521r1", "1.3.132.0.35", {"sha256", "sha512"}},
};

// A public key loaded through CryptAsymmetric from a DER SubjectPublicKeyInfo.
class PublicKey {
 public:
  explicit PublicKey(const std::string& path) : der_(ReadBytes(path)), root_(ASN1_Create()) {
    crypt_ = CryptAsymmetric_Create();
    // Element 0 of the root is the outer SEQUENCE of the key. The && keeps a failed decode from
    // reaching the key import.
    ok_ = ASN1_Decode(root_, der_.data(), int32_t(der_.size())) &&
          CryptAsymmetric_SetPublicKeyFromASN1(crypt_, ASN1_GetElement(root_, 0));
  }
  ~PublicKey() {
    CryptAsymmetric_Release(&crypt_);
    ASN1_Delete(root_);
  }
  bool ok() const { return ok_; }
  bool Verify(const std::vector<uint8_t>& digest, const std::vector<uint8_t>& signature) {
    return CryptAsymmetric_Verify(crypt_, digest.data(), int32_t(digest.size()), signature.data(),
                                  int32_t(signature.size()), kCryptAsymmetricFormatDigestInfo);
  }

 private:
  std::vector<uint8_t> der_;
  ASN1* root_;
  CryptAsymmetric* crypt_;
  bool ok_ = false;
};

class ECDSAPeer : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteFile(dir_ / "message", "signed on every curve"); }

  // Key files of one curve: ECPrivateKey, and SPKIs with the uncompressed
  // and the compressed point.
  struct Files {
    std::string key, spki, compressed;
  };
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed command
  // shows up again when the caller loads the files.
  Files Generate(const Curve& curve) {
    Files files{dir_ / (std::string(curve.name) + ".key"), dir_ / (std::string(curve.name) + ".spki"),
                dir_ / (std::string(curve.name) + ".cspki")};
    EXPECT_TRUE(test::RunCommand(std::string("openssl ecparam -genkey -noout -name ") + curve.name +
                                 " -outform DER -out " + files.key));
    EXPECT_TRUE(test::RunCommand("openssl ec -inform DER -in " + files.key + " -pubout -outform DER -out " +
                                 files.spki + " 2>/dev/null"));
    EXPECT_TRUE(test::RunCommand("openssl ec -inform DER -in " + files.key +
                                 " -pubout -conv_form compressed -outform DER -out " + files.compressed +
                                 " 2>/dev/null"));
    return files;
  }
  std::string Message() { return dir_ / "message"; }

  test::TempDir dir_;
};

TEST_F(ECDSAPeer, SignaturesCrossBothWaysOnEveryCurve) {
  for (const Curve& curve : kCurves) {
    const Files files = Generate(curve);
    // Both objects hold the same public key, so any difference between their results comes from
    // decompressing the point.
    PublicKey uncompressed(files.spki), compressed(files.compressed);
    ASSERT_TRUE(uncompressed.ok()) << curve.name;
    ASSERT_TRUE(compressed.ok()) << curve.name;
    void* signer = ECDSA_Create();
    ASSERT_TRUE(ECDSA_InitParams(signer, curve.oid));
    const std::vector<uint8_t> key = ReadBytes(files.key);
    ASSERT_TRUE(ECDSA_SetPrivateKey(signer, key.data(), int32_t(key.size()))) << curve.name;
    EXPECT_TRUE(ECDSA_HasPrivateKey(signer));
    for (const char* md : curve.digests) {
      std::vector<uint8_t> digest = test::OpenSSLDigest(md, Message());
      const std::vector<uint8_t> theirs = test::OpenSSLSign(dir_, md, files.key, Message());
      EXPECT_TRUE(uncompressed.Verify(digest, theirs)) << curve.name << " " << md;
      EXPECT_TRUE(compressed.Verify(digest, theirs)) << curve.name << " " << md;

      // Ample for the largest curve: a secp521r1 signature has two INTEGERs of at most 68 bytes
      // each, plus a 3-byte header.
      std::vector<uint8_t> ours(300);
      int32_t written = 0;
      ASSERT_TRUE(ECDSA_Sign(signer, digest.data(), int32_t(digest.size()), ours.data(), 300, &written));
      ours.resize(size_t(written));
      EXPECT_EQ(ours[0], 0x30);
      // Two 66-byte numbers with their headers come to about 136 bytes, past the 127 that a single
      // length octet can hold, so the length is 81 followed by one octet. On secp384r1 the content
      // is at most 102 bytes and the short form is enough.
      if (std::string(curve.name) == "secp521r1") {
        EXPECT_EQ(ours[1], 0x81);
        EXPECT_EQ(ours[2], written - 3);
      } else {
        EXPECT_EQ(ours[1], written - 2);
      }
      EXPECT_TRUE(test::OpenSSLVerifies(dir_, md, files.spki, Message(), ours)) << curve.name << " " << md;
      EXPECT_TRUE(uncompressed.Verify(digest, ours));
      // One flipped bit in the digest must fail with the signature that was accepted above.
      digest[0] ^= 1;
      EXPECT_FALSE(uncompressed.Verify(digest, theirs)) << "changed digest";
    }
    ECDSA_Delete(&signer);
  }
}

// Signature variants written by hand from one OpenSSL signature on P-256.
TEST_F(ECDSAPeer, MalformedSignatures) {
  const Curve& curve = kCurves[5];
  const Files files = Generate(curve);
  PublicKey key(files.spki);
  ASSERT_TRUE(key.ok());
  const std::vector<uint8_t> digest = test::OpenSSLDigest("sha256", Message());
  const std::vector<uint8_t> signature = test::OpenSSLSign(dir_, "sha256", files.key, Message());
  ASSERT_TRUE(key.Verify(digest, signature));

  ASN1* tree = ASN1_Create();
  ASSERT_TRUE(ASN1_Decode(tree, signature.data(), int32_t(signature.size())));
  BigInt r, s, n, zero, sum, big;
  // The outer element is the SEQUENCE; its children 0 and 1 are r and s.
  ASN1_ParseBigInt(ASN1_GetElement(ASN1_GetElement(tree, 0), 0), &r);
  ASN1_ParseBigInt(ASN1_GetElement(ASN1_GetElement(tree, 0), 1), &s);
  ASN1_Delete(tree);
  BigInt_ImportHex(&n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");

  // Encodes the values as INTEGERs and appends them to one SEQUENCE, with written carrying the
  // length so far from call to call. The 4 MB output leaves room for the 1 MB case. Each element
  // buffer has 16 spare bytes for the tag, the length and a leading 00.
  auto sequence = [](std::initializer_list<const BigInt*> values) {
    std::vector<uint8_t> out(4 << 20, 0);
    int32_t written = 0;
    for (const BigInt* v : values) {
      std::vector<uint8_t> element(v->used * 4 + 16);
      ASN1_EncodeBigInt(nullptr, v, element.data(), int32_t(element.size()));
      ASN1_EncodeSequenceAddNode(nullptr, out.data(), int32_t(out.size()), element.data(),
                                 int32_t(element.size()), &written);
    }
    out.resize(size_t(written));
    return out;
  };
  BigInt n_minus_s, r_plus_n, s_plus_n;
  // Negating s modulo n turns the recovered point into its negative, which has the same x, so (r,
  // n - s) verifies as well.
  BigInt_Subtract(&n_minus_s, &n, &s);
  // r + n and s + n equal r and s modulo n. They are refused only if the range 1 to n - 1 is
  // checked before any reduction.
  BigInt_Add(&r_plus_n, &r, &n);
  BigInt_Add(&s_plus_n, &s, &n);
  BigInt_ImportHex(&big, ("1" + std::string(2 << 20, '0')).c_str());  // a 1 MB r
  // BER re-encodings of one valid signature verify nothing: only DER does.
  const std::vector<uint8_t> der = sequence({&r, &s});
  // The code below takes the header to be two bytes, which holds only for a short-form length.
  ASSERT_LT(der[1], 0x80);
  const std::vector<uint8_t> content(der.begin() + 2, der.end());
  // Puts another header, and if wanted a tail, around the unchanged content, so the numbers stay
  // valid and just the outer encoding differs.
  auto wrapped = [&](std::vector<uint8_t> head, std::vector<uint8_t> tail = {}) {
    head.insert(head.end(), content.begin(), content.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const uint8_t length = der[1];
  // s or n - s has its top bit set; its DER INTEGER then starts with 00,
  // which a negative INTEGER drops.
  const BigInt* high = BigInt_IsBitSet(&s, 255) ? &s : &n_minus_s;
  std::vector<uint8_t> negative = sequence({&r, high});
  // The bytes are 30, length, 02, length of r, r, 02, length of s. With a 32-byte r the index is 5
  // + 32 = 37.
  const size_t s_at = 5 + size_t(negative[3]);  // the length octet of s
  // 0x21 is 33: the leading 00 and 32 bytes of value. It fails here if the chosen value turned out
  // shorter.
  ASSERT_EQ(negative[s_at], 0x21);
  // Removes the 00 after the length octet, then lowers the inner length to 32 and the outer one by
  // 1, so the lengths still agree and the sign is the one thing wrong.
  negative.erase(negative.begin() + long(s_at) + 1);
  negative[s_at] = 0x20;
  negative[1] = uint8_t(negative[1] - 1);
  // In the high-tag row, 3f says that the tag number follows, and 10 is 16, the number of
  // SEQUENCE. The indefinite row ends its content with 00 00 in place of a length.
  const struct {
    const char* name;
    std::vector<uint8_t> signature;
    bool ok;
  } cases[] = {
      {"re-encoded", sequence({&r, &s}), true},
      {"s replaced by n - s", sequence({&r, &n_minus_s}), true},
      {"r = 0", sequence({&zero, &s}), false},
      {"s = 0", sequence({&r, &zero}), false},
      {"s = n", sequence({&r, &n}), false},
      {"r + n", sequence({&r_plus_n, &s}), false},
      {"s + n", sequence({&r, &s_plus_n}), false},
      {"three INTEGERs", sequence({&r, &s, &s}), false},
      {"one INTEGER", sequence({&r}), false},
      {"1 MB r", sequence({&big, &s}), false},
      {"truncated", std::vector<uint8_t>(signature.begin(), signature.end() - 1), false},
      {"long-form length", wrapped({0x30, 0x81, length}), false},
      {"zero-led length", wrapped({0x30, 0x82, 0x00, length}), false},
      {"indefinite length", wrapped({0x30, 0x80}, {0x00, 0x00}), false},
      {"trailing byte", wrapped({0x30, length}, {0x00}), false},
      {"SET outside", wrapped({0x31, length}), false},
      {"high-tag SEQUENCE", wrapped({0x3f, 0x10, length}), false},
      {"negative INTEGER", negative, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(key.Verify(digest, c.signature), c.ok) << c.name;
}

TEST_F(ECDSAPeer, PrivateKeyRules) {
  const Files files = Generate(kCurves[5]);
  std::vector<uint8_t> key = ReadBytes(files.key);
  void* ecdsa = ECDSA_Create();
  EXPECT_FALSE(ECDSA_SetPrivateKey(ecdsa, key.data(), int32_t(key.size()))) << "no curve chosen";
  ASSERT_TRUE(ECDSA_InitParams(ecdsa, kCurves[5].oid));
  ASSERT_TRUE(ECDSA_SetPrivateKey(ecdsa, key.data(), int32_t(key.size())));
  // Version 2 (the INTEGER after the outer header).
  ASSERT_EQ(key[2], 0x02);
  // Byte 2 is the INTEGER tag and byte 3 its length, so byte 4 is the version, which is 1 in a
  // valid key.
  key[4] = 2;
  EXPECT_FALSE(ECDSA_SetPrivateKey(ecdsa, key.data(), int32_t(key.size())));
  // The key accepted above is gone: a refused import does not leave the earlier one in place.
  EXPECT_FALSE(ECDSA_HasPrivateKey(ecdsa));
  // d = 0 and d = n.
  const std::vector<uint8_t> zero_key = test::FromHex("30070201010402" "0000");
  // Version 1 with a two-byte private value of zero; the outer length 7 is 3 + 4.
  EXPECT_FALSE(ECDSA_SetPrivateKey(ecdsa, zero_key.data(), int32_t(zero_key.size())));
  const std::vector<uint8_t> n_key = test::FromHex(
      "3025020101" "0420" "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  // The private value must be below n, so n itself is out of range.
  EXPECT_FALSE(ECDSA_SetPrivateKey(ecdsa, n_key.data(), int32_t(n_key.size())));
  uint8_t out[80];
  // Starts at -1 so that the later check for 0 shows the failed call set it.
  int32_t written = -1;
  const std::vector<uint8_t> digest(32, 1);
  EXPECT_FALSE(ECDSA_Sign(ecdsa, digest.data(), 32, out, 80, &written)) << "no private key";
  EXPECT_EQ(written, 0);
  EXPECT_FALSE(ECDSA_PublicKeyEncrypt(ecdsa, digest.data(), 32, out, 80, &written));
  EXPECT_FALSE(ECDSA_Verify(ecdsa, digest.data(), 32, out, 8, 2)) << "no public point";
  ECDSA_Delete(&ecdsa);
  EXPECT_EQ(ecdsa, nullptr);
}

TEST(ECDSADeathTest, SmallSignatureBufferStops) {
  void* ecdsa = ECDSA_Create();
  ECDSA_InitParams(ecdsa, "1.2.840.10045.3.1.7");
  const std::vector<uint8_t> key =
      test::FromHex("3025020101" "0420" "00000000000000000000000000000000000000000000000000000000000000AB");
  ASSERT_TRUE(ECDSA_SetPrivateKey(ecdsa, key.data(), int32_t(key.size())));
  uint8_t out[80];
  int32_t written = 0;
  // The largest P-256 signature is 72 bytes: two INTEGERs of 2 + 33 bytes make 70, plus a 2-byte
  // header. A 71-byte buffer must stop even when the actual signature would be shorter, so the
  // check has to use this upper bound.
  EXPECT_DEATH(ECDSA_Sign(ecdsa, out, 32, out, 71, &written),
               "Assertion failed \\(max_signature_size >= length \\+ 2\\) Signature buffer is too small");
  ECDSA_Delete(&ecdsa);
}

}  // namespace
