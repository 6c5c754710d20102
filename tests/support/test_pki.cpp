// A small PKI for the signature tests.
#include "tests/support/test_pki.h"

#include "tests/support/shell.h"

namespace test {
namespace {

// Only success matters here; the command's output is dropped.
bool Run(const std::string& command) { return RunShell(command + " 2>&1").has_value(); }

}  // namespace

// The steps run in order and the first failure ends the chain, leaving the files made so far in
// `dir`. The root must exist before the intermediate can be signed with its key.
bool MakePki(const std::string& dir) {
  const std::string d = dir + "/";
  // ca.ext is written first because signing the intermediate reads it through -extfile; the
  // self-signed roots get the same extensions through -addext. The doubled backslash reaches the
  // shell as \n, which printf turns into a line break.
  return Run("cd " + d + " && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.ext") &&
         Run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 "
             "-subj '/O=Test/CN=Test Root' -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=keyCertSign,cRLSign") &&
         Run("cd " + d + " && openssl x509 -in root.pem -outform DER -out root.der") &&
         Run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr "
             "-subj '/O=Test/CN=Test Intermediate'") &&
         Run("cd " + d + " && openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial "
             "-out inter.pem -days 30 -sha256 -extfile ca.ext") &&
         Run("cd " + d + " && cat inter.pem root.pem > chain.pem") &&
         Run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
             "-keyout root-other.key -out root-other.pem -days 30 -subj '/O=Other/CN=Other Root' "
             "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
}

// Needs `issuer`.pem and `issuer`.key in `dir`, so MakePki has to run first for the default
// "inter". `name` becomes both the file stem and the certificate's common name.
bool MakeLeaf(const std::string& dir, const std::string& name, const std::string& key, const std::string& eku,
              const std::string& issuer, const std::string& san, const std::string& extra) {
  const std::string d = dir + "/";
  // This text ends up as printf's format inside single quotes, so the optional parts must contain
  // neither a single quote nor a percent sign.
  std::string ext = "keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n";
  if (!eku.empty()) ext += "extendedKeyUsage=" + eku + "\\n";
  if (!san.empty()) ext += "subjectAltName=" + san + "\\n";
  if (!extra.empty()) ext += extra + "\\n";
  // The key spec is cut at its colon: "RSA:2048" gives algorithm RSA with 2048 bits from position
  // 4, and "EC:P-256" gives EC with curve P-256 from position 3. Whatever does not start with RSA
  // takes the curve branch.
  return Run("cd " + d + " && printf '" + ext + "' > " + name + ".ext") &&
         Run("cd " + d + " && openssl genpkey -algorithm " + key.substr(0, key.find(':')) +
             (key.rfind("RSA", 0) == 0 ? " -pkeyopt rsa_keygen_bits:" + key.substr(4)
                                       : " -pkeyopt ec_paramgen_curve:" + key.substr(3)) +
             " -out " + name + ".key") &&
         Run("cd " + d + " && openssl req -new -key " + name + ".key -out " + name + ".csr -subj '/O=Test/CN=" +
             name + "'") &&
         Run("cd " + d + " && openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
             ".key -CAcreateserial -out " + name + ".pem -days 30 -sha256 -extfile " + name + ".ext");
}

}  // namespace test
