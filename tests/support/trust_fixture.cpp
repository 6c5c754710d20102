// Trust fixtures for the signature tests.
#include "tests/support/trust_fixture.h"

#include <new>

#include "core/runtime/core-class.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace test {
namespace {

constexpr uint32_t kTrustingStoreTag = 0x7e57c0de;

// The store and the interface record callers see share one allocation, so the record lives exactly
// as long as the list IsTrusted reads.
struct TrustingStore {
  ClassStruct header;
  CertStoreInterface record;
  std::vector<std::string> trusted;
};

// `location` must hold the address of the whole TrustingStore, not of its record. Deleting it
// frees the record and the certificate list together, and the caller's pointer is cleared.
bool Delete(void** location) {
  delete static_cast<TrustingStore*>(*location);
  *location = nullptr;
  return true;
}

// `user` is the store registered in MakeTrustingStore. Trust means byte equality of the whole DER
// encoding, so a certificate with the same subject but another key does not match. `denied` is
// left untouched on both outcomes.
bool IsTrusted(CertStoreInterface*, void* user, X509* certificate, bool* denied) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  X509_GetASN1(certificate, &bytes, &length);
  // Built with an explicit length because DER may contain zero bytes, which would cut short a
  // string read as text.
  const std::string der(reinterpret_cast<const char*>(bytes), size_t(length));
  for (const std::string& trusted : static_cast<TrustingStore*>(user)->trusted)
    if (trusted == der) return true;
  return false;
}

bool Run(const std::string& command) { return RunShell(command + " 2>&1").has_value(); }

}  // namespace

// Caller gets a pointer into the store's allocation, past the header, so it must be released
// through the interface and never deleted directly.
CertStoreInterface* MakeTrustingStore(const std::vector<std::string>& der_certificates) {
  auto* store = new TrustingStore{ClassStruct(kTrustingStoreTag, Delete), {}, der_certificates};
  CertStoreInterface_Init(&store->record);
  // Registers the store's own address, the type Delete casts back to; passing the record here
  // would make that cast wrong.
  CertStoreInterface_SetHandleReferenceCallbacks(&store->record, store);
  CertStoreInterface_SetX509IsTrustedCallback(&store->record, store, IsTrusted);
  return &store->record;
}

// Every command changes into `dir` itself, as each Run starts a new shell and no working directory
// carries over.
bool MakePki(const std::string& dir) {
  const std::string d = dir + "/";
  return Run("cd " + d + " && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign\\n' > ca.ext") &&
         Run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 "
             "-subj '/O=Test/CN=Test Root' -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=keyCertSign,cRLSign") &&
         Run("cd " + d + " && openssl x509 -in root.pem -outform DER -out root.der") &&
         Run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr "
             "-subj '/O=Test/CN=Test Intermediate'") &&
         Run("cd " + d + " && openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial "
             "-out inter.pem -days 30 -sha256 -extfile ca.ext");
}

// Passing "root" as `issuer` signs the leaf directly with the root, using root.pem and root.key;
// the default goes through the intermediate.
bool MakeLeaf(const std::string& dir, const std::string& name, const std::string& key, const std::string& eku,
              const std::string& issuer) {
  const std::string d = dir + "/";
  std::string ext = "keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n";
  // With an empty `eku` the line is left out altogether, giving a leaf without the extension
  // rather than one with an empty value.
  if (!eku.empty()) ext += "extendedKeyUsage=" + eku + "\\n";
  // Extension file, key, request and certificate follow in this order because each openssl step
  // reads what the earlier ones wrote. With `name` "leaf" and `key` "EC:P-256", the key step makes
  // leaf.key on curve P-256, and the last step leaves leaf.pem, valid for 30 days.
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
