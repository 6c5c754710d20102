// Certificate loading, stages and names without outside programs.
#include "core/trust/x509.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/text/base64.h"
#include "tests/core/trust/trust_fixtures.h"

namespace {

std::string Body(const std::string& pem) {
  const size_t begin = pem.find('\n') + 1;
  return pem.substr(begin, pem.find("-----END") - begin);
}

TEST(X509, PemCrlfBareBase64AndStrictBodyLoadTheSameBytes) {
  const std::string pem = test::TreePem("ec-leaf");
  X509* reference = test::LoadTree("ec-leaf");
  const std::vector<uint8_t> der = test::DerOf(reference);
  ASSERT_GT(der.size(), 100u);

  std::string crlf;
  for (char c : pem) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string bare;
  for (char c : Body(pem))
    if (c != '\n') bare += c;
  X509* x509 = X509_Create();
  for (const std::string& text : {crlf, bare, "  " + bare + "\n"}) {
    ASSERT_TRUE(X509_SetBase64(x509, text.data(), int32_t(text.size())));
    EXPECT_EQ(test::DerOf(x509), der);
  }
  // The strict form reads a PEM body and stops at the END line.
  const std::string strict = pem;
  ASSERT_TRUE(X509_BuildFromBase64(x509, strict.data(), int32_t(strict.size())));
  EXPECT_EQ(test::DerOf(x509), der);
  // An incomplete group gives nothing in the strict form.
  const std::string cut = bare.substr(0, bare.size() - 3);
  EXPECT_FALSE(X509_BuildFromBase64(x509, cut.data(), int32_t(cut.size())));
  EXPECT_FALSE(X509_BuildFromBuffer(x509, der.data(), 0));
  EXPECT_FALSE(X509_SetBase64(x509, "!!!!", 4));
  X509_Delete(x509);
  X509_Delete(reference);
}

TEST(X509, StagesSurviveShrinkAndRejectGarbage) {
  X509* x509 = test::LoadTree("rsa-leaf");
  core::X500 subject;
  ASSERT_TRUE(X509_GetSubject(x509, &subject));
  EXPECT_TRUE(X509_Shrink(x509));
  core::X500 issuer;
  EXPECT_TRUE(X509_GetIssuer(x509, &issuer));  // decoded again
  EXPECT_EQ(issuer.common_name, "rsa-int");
  EXPECT_EQ(issuer.organization, "Tarnex Test");
  ASSERT_NE(X509_GetCryptAsymmetricHandle(x509), nullptr);
  EXPECT_EQ(CryptAsymmetric_GetKeyBits(X509_GetCryptAsymmetricHandle(x509)), 2048);

  const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  ASSERT_TRUE(X509_BuildFromBuffer(x509, garbage, sizeof garbage));
  EXPECT_FALSE(X509_GetSubject(x509, &subject));
  const HashInterface* digest = &kSHA1HashInterface;
  EXPECT_FALSE(X509_GetHashInterface(x509, &digest));
  EXPECT_EQ(digest, nullptr);
  EXPECT_EQ(X509_GetCryptAsymmetricHandle(x509), nullptr);
  EXPECT_EQ(X509_GetVersion(x509), -1);
  EXPECT_FALSE(X509_IsSelfSigned(x509));
  X509_Delete(x509);
}

TEST(X509, DifferingSignatureAlgorithmsGiveNoDigest) {
  X509* x509 = test::LoadTree("ec-leaf");
  std::vector<uint8_t> der = test::DerOf(x509);
  // ecdsa-with-SHA256 (2a 86 48 ce 3d 04 03 02) appears twice; the outer one
  // becomes ecdsa-with-SHA384.
  const std::vector<uint8_t> oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
  auto last = std::find_end(der.begin(), der.end(), oid.begin(), oid.end());
  ASSERT_NE(last, der.end());
  last[7] = 0x03;
  ASSERT_TRUE(X509_BuildFromBuffer(x509, der.data(), int32_t(der.size())));
  const HashInterface* digest = nullptr;
  EXPECT_FALSE(X509_GetHashInterface(x509, &digest));
  X509* issuer = test::LoadTree("rsa-int");
  EXPECT_FALSE(X509_VerifyIssued(issuer, x509));
  X509_Delete(issuer);
  X509_Delete(x509);
}

TEST(X509, WeakKeysAndLinksVerifyNothing) {
  X509* weak = test::LoadTree("weak-int");
  EXPECT_EQ(X509_GetCryptAsymmetricHandle(weak), nullptr);  // RSA-1024
  X509* root = test::LoadTree("rsa-root");
  X509* md5 = test::LoadTree("md5-int");
  X509* sha1_root = test::LoadTree("sha1-root");
  EXPECT_FALSE(X509_VerifyIssued(root, md5));
  EXPECT_TRUE(X509_IsSelfSigned(sha1_root));  // a SHA-1 root is still recognised
  EXPECT_TRUE(X509_IsSelfSigned(root));
  for (X509* x509 : {weak, root, md5, sha1_root}) X509_Delete(x509);
}

TEST(X509, ValidityEdgesAndConstraints) {
  X509* past = test::LoadTree("past");  // 2000-01-01 to 2001-01-01
  double not_before = 0, not_after = 0;
  ASSERT_TRUE(X509_GetValidity(past, &not_before, &not_after));
  EXPECT_EQ(not_before, 946684800.0);
  EXPECT_EQ(not_after, 978307200.0);
  EXPECT_TRUE(X509_IsValidAt(past, not_before));
  EXPECT_TRUE(X509_IsValidAt(past, not_after));
  EXPECT_FALSE(X509_IsValidAt(past, not_before - 1));
  EXPECT_FALSE(X509_IsValidAt(past, not_after + 1));

  X509Constraints constraints;
  X509* pl0 = test::LoadTree("pl0-int");
  ASSERT_TRUE(X509_GetConstraints(pl0, &constraints));
  EXPECT_TRUE(constraints.ca);
  EXPECT_EQ(constraints.path_length, 0);
  EXPECT_TRUE(constraints.key_usage & (1u << kX509KeyUsageKeyCertSign));
  X509* dup = test::LoadTree("dup-int");
  EXPECT_FALSE(X509_GetConstraints(dup, &constraints));
  X509* crit = test::LoadTree("crit-int");
  ASSERT_TRUE(X509_GetConstraints(crit, &constraints));
  EXPECT_TRUE(constraints.unknown_critical);
  X509* code = test::LoadTree("eku-code");
  EXPECT_TRUE(X509_HasExtendedKeyUsage(code, kX509CodeSigningOid));
  EXPECT_FALSE(X509_HasExtendedKeyUsage(code, kX509ServerAuthOid));
  for (X509* x509 : {past, pl0, dup, crit, code}) X509_Delete(x509);
}

TEST(X509, NamesCompareOnThreeAttributesAndIssuerSerialFinds) {
  X509* leaf = test::LoadTree("rsa-leaf");
  X509* intermediate = test::LoadTree("rsa-int");
  EXPECT_TRUE(X509_CompareIssuer(leaf, intermediate));
  EXPECT_FALSE(X509_CompareIssuer(intermediate, leaf));
  core::X500 issuer;
  X509_GetIssuer(leaf, &issuer);
  BigInt serial;
  ASSERT_TRUE(X509_GetSerialNumber(leaf, &serial));
  EXPECT_TRUE(X509_CompareByIssuerAndSerialNumber(leaf, issuer, &serial));
  BigInt other;
  BigInt_SetWord(&other, 1);
  EXPECT_FALSE(X509_CompareByIssuerAndSerialNumber(leaf, issuer, &other));
  core::X500 copy = issuer;
  EXPECT_EQ(copy, issuer);
  copy.organizational_unit = "else";
  EXPECT_FALSE(copy == issuer);
  EXPECT_TRUE(core::X500{}.Empty());
  X509_Delete(leaf);
  X509_Delete(intermediate);
}

TEST(X509, HostNamesRefuseNulNonAsciiAndLongNames) {
  X509* x509 = test::LoadTree("host");
  const std::string long_host = std::string(250, 'a') + ".www.example.com";
  for (const char* host : {"", "www.example.com.", "www\xc3\xa9.example.com", "*.wild.example.com"})
    EXPECT_FALSE(X509_CompareSubjectName(x509, host)) << host;
  EXPECT_FALSE(X509_CompareSubjectName(x509, long_host.c_str()));
  EXPECT_TRUE(X509_CompareSubjectName(x509, "[2001:db8:0:0:0:0:0:1]"));
  X509_Delete(x509);
}

bool CollectLine(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(user)->push_back(line);
  return true;
}

TEST(X509, DumpLogsNamesAndThumbprints) {
  X509* x509 = test::LoadTree("host");
  std::vector<std::string> lines;
  X509_SetLogCallback(x509, &lines, CollectLine);
  EXPECT_TRUE(X509_Dump(x509));
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  for (const char* part : {"Common Name - host", "Issued - rsa-int", "Alt Name - www.example.com",
                           "Alt Name - *.wild.example.com", "Organization - Tarnex Test", "Serial Number - ",
                           "SHA1 Thumbprint - ", "SHA1 Base64 Thumbprint - ", "SHA256 Thumbprint - ",
                           "SHA256 Base64 Thumbprint - "})
    EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
  X509_Delete(x509);
}

TEST(X509DeathTest, NullsAndWrongTagsStop) {
  EXPECT_DEATH(X509_GetASN1(nullptr, nullptr, nullptr), "Pointer is NULL");
  uint64_t other[8] = {};
  EXPECT_DEATH(X509_Shrink(reinterpret_cast<X509*>(other)), "Class mismatch pointer");
  X509* x509 = X509_Create();
  EXPECT_DEATH(X509_CompareSubjectName(x509, nullptr), "Pointer is NULL");
  X509_Delete(x509);
}

}  // namespace
