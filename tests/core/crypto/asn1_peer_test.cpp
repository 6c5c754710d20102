// The DER reader against `openssl asn1parse`: the same elements at the same
// offsets, depths and lengths, for keys, a certificate and a streamed (BER)
// CMS signature; and the writers' output read back by openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "tests/core/crypto/crypto_files.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// "offset depth header length" per element; length "inf" for indefinite.
std::vector<std::string> OpenSSLElements(const std::string& path) {
  // If the command gives no result, the list stays empty and differs from any tree that has
  // elements.
  const std::string out = test::RunCommand("openssl asn1parse -inform DER -in " + path).value_or("");
  std::vector<std::string> elements;
  std::istringstream lines(out);
  std::string text;
  while (std::getline(lines, text)) {
    long offset = 0, depth = 0, header = 0;
    // Each buffer is one byte larger than its width in the format below (15, 7 and 31), which
    // leaves room for the closing zero.
    char length[16] = {}, kind[8] = {}, type[32] = {};
    // A line such as 4:d=1 hl=2 l= 1 prim: INTEGER fills all six fields and becomes "4 1 2 1". The
    // length is read as text because openssl prints inf for an indefinite one. Lines of another
    // shape are skipped, and so are the EOC markers that close indefinite elements, which our
    // listing doesn't have.
    if (sscanf(text.c_str(), " %ld:d=%ld hl=%ld l=%15s %7[a-z]: %31s", &offset, &depth, &header, length, kind,
               type) != 6 ||
        std::string(type) == "EOC")
      continue;
    elements.push_back(std::to_string(offset) + " " + std::to_string(depth) + " " + std::to_string(header) + " " +
                       length);
  }
  return elements;
}

// The same listing from our tree; the contents of strings are not listed
// (openssl does not descend into them).
void OurElements(ASN1* node, const uint8_t* start, int depth, std::vector<std::string>* out) {
  // Only the children are listed, not the node itself, so the root passed in at depth 0 is just
  // the holder of the top-level elements.
  int32_t count = 0;
  ASN1_GetElementCount(node, &count);
  for (int32_t i = 0; i < count; i++) {
    ASN1* child = ASN1_GetElement(node, i);
    // Node pointers point into the decoded bytes, so the distance from start is the offset in the
    // file. Value minus node is the header size: 30 82 01 0A is a header of 4 bytes.
    const long offset = ASN1_GetNodePtr(child) - start;
    const long header = ASN1_GetValuePtr(child) - ASN1_GetNodePtr(child);
    // 0x20 is the constructed bit of the tag. A length byte of 0x80 leaves the length open until
    // an end marker, so an element that starts with 30 80 is listed as inf.
    const bool indefinite = (ASN1_GetTag(child) & 0x20) && ASN1_GetNodePtr(child)[1] == 0x80;
    out->push_back(std::to_string(offset) + " " + std::to_string(depth) + " " + std::to_string(header) + " " +
                   (indefinite ? "inf" : std::to_string(ASN1_GetValueSize(child))));
    if (ASN1_GetTag(child) & 0x20) OurElements(child, start, depth + 1, out);
  }
}

class ASN1Peer : public ::testing::Test {
 protected:
  // EXPECT records a failed command and goes on, so the commands after it still run. Error output
  // is dropped; the message names the command instead.
  std::string Run(const std::string& command) {
    EXPECT_TRUE(test::RunCommand(command + " 2>/dev/null")) << command;
    return command;
  }
  // ASSERT leaves only this helper, so a file that can't be read or decoded fails the test while
  // the files after it are still compared.
  void ExpectSameTree(const std::string& path) {
    // Must outlive root, whose nodes point into these bytes.
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    ASN1* root = ASN1_Create();
    ASSERT_TRUE(ASN1_Decode(root, bytes.data(), int32_t(bytes.size()))) << path;
    std::vector<std::string> ours;
    OurElements(root, bytes.data(), 0, &ours);
    ASN1_Delete(root);
    EXPECT_EQ(ours, OpenSSLElements(path)) << path;
  }
  test::TempDir dir_;
};

// Later commands read what earlier ones wrote: ec.spki comes from ec.key, and cert.der and
// signed.ber need the certificate and its key. The order has to stay.
TEST_F(ASN1Peer, TreesMatchOpenSSL) {
  const std::string key = dir_ / "key.pem", cert = dir_ / "cert.pem";
  Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out " + (dir_ / "rsa.p8"));
  Run("openssl ecparam -genkey -name secp384r1 -outform DER -out " + (dir_ / "ec.key"));
  Run("openssl ec -inform DER -in " + (dir_ / "ec.key") + " -pubout -outform DER -out " + (dir_ / "ec.spki"));
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " + cert +
      " -subj /CN=tarnex/O=Test -days 30 -addext subjectAltName=DNS:example.test");
  Run("openssl x509 -in " + cert + " -outform DER -out " + (dir_ / "cert.der"));
  test::WriteFile(dir_ / "content", "streamed content");
  // With -stream openssl writes before it knows the total length, which gives the indefinite
  // lengths that DER files don't have.
  Run("openssl cms -sign -stream -binary -in " + (dir_ / "content") + " -signer " + cert + " -inkey " + key +
      " -outform DER -out " + (dir_ / "signed.ber"));
  for (const char* name : {"rsa.p8", "ec.key", "ec.spki", "cert.der", "signed.ber"}) ExpectSameTree(dir_ / name);
}

// The values lie around the sign bit. 7F fits in one byte (02 01 7F), while 80 needs a zero byte
// in front (02 02 00 80), because its top bit would otherwise make it negative.
TEST_F(ASN1Peer, WrittenSequenceReadsBack) {
  const char* values[] = {"0", "7F", "80", "FFFF", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
                          "80000000000000000000000000000000000000000000000000000000000000000000000000000000"
                          "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                          "000000000000000000000000000000000000000000000000000000000000000000000000000000000001"};
  std::vector<uint8_t> buffer(1024, 0);
  // Carried from call to call as the number of bytes used in buffer so far; 0 starts a new
  // sequence.
  int32_t written = 0;
  for (const char* hex : values) {
    BigInt x;
    BigInt_ImportHex(&x, hex);
    // Larger than any of the encoded values. The add call is given the full 256 bytes, so the
    // element's real length has to come from its own header.
    uint8_t element[256];
    ASSERT_TRUE(ASN1_EncodeBigInt(nullptr, &x, element, sizeof element));
    ASSERT_TRUE(ASN1_EncodeSequenceAddNode(nullptr, buffer.data(), 1024, element, sizeof element, &written));
  }
  buffer.resize(size_t(written));
  const std::string path = test::WriteBytes(dir_, "written.der", buffer);
  const std::string out = test::RunCommand("openssl asn1parse -inform DER -in " + path + " 2>&1").value_or("");
  std::vector<std::string> seen;
  std::istringstream lines(out);
  std::string text;
  while (std::getline(lines, text)) {
    // The search for the value starts 5 characters on, past the colon of "prim:" itself. In "prim:
    // INTEGER :7F" the next colon is the one before the value, and 7F is kept.
    const size_t at = text.find("prim: INTEGER");
    if (at != std::string::npos) seen.push_back(text.substr(text.find(':', at + 5) + 1));
  }
  ASSERT_EQ(seen.size(), 6u) << out;
  EXPECT_EQ(seen[0], "00");
  EXPECT_EQ(seen[1], "7F");
  // openssl prints a negative integer with a minus sign, so without the zero byte in front this
  // would read -80.
  EXPECT_EQ(seen[2], "80");
  EXPECT_EQ(seen[3], "FFFF");
  EXPECT_EQ(seen[4], values[4]);
  EXPECT_EQ(seen[5].substr(0, 2), "80") << "no negative INTEGER";
  // asn1parse prints BAD INTEGER for contents that it can't decode as an integer.
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
}

}  // namespace
