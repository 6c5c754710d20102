// Certificates made by openssl, judged against a rehashed store directory.
#include "core/desktop/certificate-trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Makes the fixtures: a root and an intermediate, leaves under each, an
// expired and a future leaf, a foreign self-signed certificate and a rejected
// one, and a store holding the root, the intermediate "trusted-int" (alone in
// a second store) and the rejected certificate.
const char kScript[] = R"(set -e
cd "$1"
cat > ca.cnf <<'CNF'
[ca]
default_ca = ca_section
[ca_section]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = keyCertSign,cRLSign
[v3_leaf]
basicConstraints = CA:false
CNF
: > index.txt; echo 01 > serial
q="-batch -config ca.cnf"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
key root; openssl req -x509 -new -key root.key -subj /CN=root -days 3650 -addext basicConstraints=critical,CA:true -out root.pem
key int; openssl req -new -key int.key -subj /CN=int -out int.csr
openssl ca $q -cert root.pem -keyfile root.key -extensions v3_ca -days 3650 -in int.csr -out int.pem 2>/dev/null
leaf() { key "$1"; openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  openssl ca $q -cert "$2.pem" -keyfile "$2.key" -extensions v3_leaf $3 -in "$1.csr" -out "$1.pem" 2>/dev/null; }
leaf leaf root "-days 30"
leaf expired root "-startdate 20000101000000Z -enddate 20010101000000Z"
leaf future root "-startdate 20900101000000Z -enddate 20910101000000Z"
leaf under-int int "-days 30"
key foreign; openssl req -x509 -new -key foreign.key -subj /CN=foreign -days 30 -out foreign.pem
key rejected; openssl req -x509 -new -key rejected.key -subj /CN=rejected -days 30 -out rejected.pem
mkdir store int-store
cp root.pem store/
openssl x509 -in rejected.pem -addreject anyExtendedKeyUsage -out store/rejected.pem
cp int.pem int-store/
openssl rehash store int-store
for f in leaf expired future under-int foreign rejected root; do openssl x509 -in $f.pem -outform DER -out $f.der; done
printf 'not a certificate' > garbage.der
)";

// Runs the openssl script afresh for each test, in a temporary directory that then holds the two
// stores and the .der files. Judge passes one of those files to the check under whichever store
// the test has selected.
class CertificateTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::WriteFile(dir_ / "make.sh", kScript));
    ASSERT_TRUE(test::RunCommand("sh " + dir_ / "make.sh" + " " + dir_.path() + " >/dev/null").has_value());
  }
  // The store directory is set for the whole process, so without this reset later tests would
  // still be pointed at this test's directory.
  void TearDown() override { Platform_SetTrustStoreDirectory(nullptr); }

  bool Judge(const std::string& name, bool* denied) {
    const std::string der = test::ReadFile(dir_ / (name + ".der"));
    // DER is binary and may contain zero bytes, so the length is passed along rather than left to
    // a terminator.
    return Platform_AuthenticateCertificate(der.data(), static_cast<int>(der.size()), false, denied);
  }

  test::TempDir dir_;
};

// Trust and denial are separate answers: foreign is merely unknown and gives false for both, while
// rejected is denied because the store's copy carries a reject mark that the judged .der file
// lacks. The leaf under-int is judged twice with only the store changed. The first store has the
// root but not the intermediate, so no chain forms; int-store has the intermediate but not the
// root, and that is enough.
TEST_F(CertificateTrust, ChainsValidityAndRejection) {
  const struct {
    const char* store;
    const char* certificate;
    bool trusted;
    bool denied;
  } cases[] = {
      {"store", "leaf", true, false},
      {"store", "root", true, false},
      {"store", "expired", true, false},     // validity is not judged
      {"store", "future", true, false},
      {"store", "under-int", false, false},  // the intermediate is missing
      {"int-store", "under-int", true, false},  // a trusted intermediate ends the chain
      {"store", "foreign", false, false},
      {"store", "rejected", false, true},
      {"store", "garbage", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.store) + " " + c.certificate);
    Platform_SetTrustStoreDirectory((dir_ / c.store).c_str());
    // Starts as true so that an expected false proves the call wrote the output, even for input
    // that is no certificate at all.
    bool denied = true;
    EXPECT_EQ(Judge(c.certificate, &denied), c.trusted);
    EXPECT_EQ(denied, c.denied);
  }
}

TEST(CertificateTrustDeathTest, NullOutputStops) {
  // The data pointer and length are valid, leaving the null output as the only reason to stop. The
  // death check runs the call in a child process and matches the message on its standard error.
  // Being outside the fixture, this test needs no openssl run.
  EXPECT_DEATH(Platform_AuthenticateCertificate("x", 1, false, nullptr), "Pointer is NULL");
}

}  // namespace
