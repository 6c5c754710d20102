// Trust fixtures for the signature tests: a store that trusts exactly the
// certificates it was given, and a small PKI made with the openssl command
// (a root, an intermediate and code-signing leaves).
#pragma once

#include <string>
#include <vector>

struct CertStoreInterface;

namespace test {

// A store record (one reference, give it back with CertStoreInterface_Release)
// trusting the DER certificates listed; it never denies.
CertStoreInterface* MakeTrustingStore(const std::vector<std::string>& der_certificates);

// Files of a test PKI below `dir`: root.pem/root.der, inter.pem, and per leaf
// name <name>.pem with its key <name>.key. Leaves are issued by the
// intermediate with extendedKeyUsage codeSigning unless `eku` says otherwise
// ("serverAuth", or empty for none). `key` is an openssl genpkey algorithm
// spec ("RSA:2048", "EC:P-256"). False when a command failed.
bool MakePki(const std::string& dir);
bool MakeLeaf(const std::string& dir, const std::string& name, const std::string& key = "RSA:2048",
              const std::string& eku = "codeSigning", const std::string& issuer = "inter");

}  // namespace test
