// Certificate fields against python3-cryptography and host names against
// `openssl x509 -checkhost/-checkip`.
#include "core/trust/x509.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/text/str.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/peer_command.h"

namespace {

// One line per tree of "|"-separated fields python3-cryptography reads.
std::vector<std::string> PythonFields(const std::vector<std::string>& names) {
  const std::string script =
      "import datetime, sys\n"
      "from cryptography import x509\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "from cryptography.x509.oid import NameOID\n"
      "def a(n, o):\n"
      "    v = n.get_attributes_for_oid(o)\n"
      "    return v[-1].value if v else ''\n"
      "# Releases before 42 give naive UTC times only.\n"
      "def utc(c, name):\n"
      "    t = getattr(c, name + '_utc', None)\n"
      "    return t if t is not None else getattr(c, name).replace(tzinfo=datetime.timezone.utc)\n"
      "for p in sys.argv[1:]:\n"
      "  c = x509.load_pem_x509_certificate(open(p, 'rb').read())\n"
      "  print('|'.join([a(c.subject, NameOID.COMMON_NAME), a(c.subject, NameOID.ORGANIZATION_NAME),\n"
      "    a(c.subject, NameOID.ORGANIZATIONAL_UNIT_NAME), a(c.issuer, NameOID.COMMON_NAME),\n"
      "    '%X' % c.serial_number, str(int(utc(c, 'not_valid_before').timestamp())),\n"
      "    str(int(utc(c, 'not_valid_after').timestamp())), c.fingerprint(hashes.SHA1()).hex(),\n"
      "    c.fingerprint(hashes.SHA256()).hex(), c.signature_hash_algorithm.name, str(c.version.value)]))\n";
  test::TempDir dir;
  test::WriteFile(dir / "fields.py", script);
  std::string command = "python3 " + dir / "fields.py";
  for (const std::string& name : names) command += " " + test::TreePath(name + ".pem");
  const auto out = test::RunCommand(command);
  std::vector<std::string> lines;
  if (!out) return lines;
  size_t at = 0;
  for (size_t end; (end = out->find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(out->substr(at, end - at));
  return lines;
}

std::string OurFields(X509* x509) {
  core::X500 subject, issuer;
  X509_GetSubject(x509, &subject);
  X509_GetIssuer(x509, &issuer);
  BigInt serial;
  X509_GetSerialNumber(x509, &serial);
  double not_before = 0, not_after = 0;
  X509_GetValidity(x509, &not_before, &not_after);
  uint8_t sha1[20], sha256[32];
  X509_Thumbprint(x509, &kSHA1HashInterface, sha1, sizeof sha1);
  X509_Thumbprint(x509, &kSHA256HashInterface, sha256, sizeof sha256);
  const HashInterface* digest = nullptr;
  X509_GetHashInterface(x509, &digest);
  std::string digest_name = digest != nullptr ? digest->kName : "";
  // python3-cryptography spells digests "sha256", "sha1", "md5".
  for (char& c : digest_name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return subject.common_name + "|" + subject.organization + "|" + subject.organizational_unit + "|" +
         issuer.common_name + "|" + BigInt_ExportHex(&serial) + "|" + std::to_string(int64_t(not_before)) + "|" +
         std::to_string(int64_t(not_after)) + "|" + String_ConvertToHex(sha1, sizeof sha1, true) + "|" +
         String_ConvertToHex(sha256, sizeof sha256, true) + "|" + digest_name + "|" +
         std::to_string(X509_GetVersion(x509));
}

TEST(X509Peer, FieldsMatchPythonCryptography) {
  // late: GeneralizedTime after 2049; v1-root: no version field; md5-int
  // and sha1-int: older digests are still read.
  const std::vector<std::string> names = {"rsa-root", "rsa-leaf", "ec-leaf", "late",
                                          "past",     "v1-root",  "md5-int", "sha1-int"};
  const std::vector<std::string> lines = PythonFields(names);
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(names[i]);
    X509* x509 = test::LoadTree(names[i]);
    const std::string& expected = lines[i];
    // BigInt_ExportHex writes two digits a byte; python's %X drops a leading 0.
    std::string ours = OurFields(x509);
    const size_t serial_at = ours.find('|', ours.find('|', ours.find('|', ours.find('|') + 1) + 1) + 1) + 1;
    if (ours[serial_at] == '0') ours.erase(serial_at, 1);
    EXPECT_EQ(ours, expected);
    X509_Delete(x509);
  }
}

TEST(X509Peer, HostNamesMatchOpenssl) {
  ASSERT_TRUE(test::HaveProgram("openssl"));
  // host: www.example.com, *.wild.example.com, *.co.uk, *.com, f*o.example.net,
  // 192.0.2.7, 2001:db8::1. cn-only: CN "cn-only", no alternative names.
  const struct {
    const char* tree;
    const char* host;
    bool matches;
    bool ip;
    bool stricter;  // refused here, matched by openssl
  } cases[] = {
      {"host", "www.example.com", true, false, false},
      {"host", "WWW.Example.COM", true, false, false},
      {"host", "example.com", false, false, false},
      {"host", "a.wild.example.com", true, false, false},
      {"host", "x.a.wild.example.com", false, false, false},  // one label only
      {"host", "wild.example.com", false, false, false},
      {"host", "foo.co.uk", false, false, true},  // never over a public suffix
      {"host", "anything.com", false, false, false},
      {"host", "foo.example.net", false, false, false},  // a partial label is no wildcard
      {"host", "192.0.2.7", true, true, false},
      {"host", "2001:db8::1", true, true, false},
      {"host", "192.0.2.8", false, true, false},
      {"host", "cn-only", false, false, false},  // names present: the CN is not read
      {"cn-only", "cn-only", true, false, false},
      {"cn-only", "CN-ONLY", true, false, false},
      {"cn-only", "x.cn-only", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " " + c.host);
    X509* x509 = test::LoadTree(c.tree);
    EXPECT_EQ(X509_CompareSubjectName(x509, c.host), c.matches);
    X509_Delete(x509);
    const std::string flag = c.ip ? "-checkip " : "-checkhost ";
    const auto out = test::RunCommand("openssl x509 -noout -in " + test::TreePath(std::string(c.tree) + ".pem") +
                                      " " + flag + "'" + c.host + "'");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->find(" does match") != std::string::npos, c.matches || c.stricter) << *out;
  }
}

}  // namespace
