// A small PKI made with the openssl command for the signature tests: a
// root, an intermediate and leaves with the keys and extensions a test asks
// for.
#pragma once

#include <string>

namespace test {

// Files of a test PKI below `dir`: root.pem/root.der, inter.pem, chain.pem
// (intermediate and root, what signatures carry), root-other.pem (an
// unrelated root), and per leaf
// name <name>.pem with its key <name>.key. Leaves are issued by the
// intermediate with extendedKeyUsage codeSigning unless `eku` says otherwise
// ("serverAuth", or empty for none). `key` is an openssl genpkey algorithm
// spec ("RSA:2048", "EC:P-256"); `san`, when not empty, the leaf's
// subjectAltName ("IP:127.0.0.1"); `extra`, one more extension line in
// openssl's configuration syntax ("1.2.3.4=critical,ASN1:NULL"). False when
// a command failed.
bool MakePki(const std::string& dir);
bool MakeLeaf(const std::string& dir, const std::string& name, const std::string& key = "RSA:2048",
              const std::string& eku = "codeSigning", const std::string& issuer = "inter",
              const std::string& san = {}, const std::string& extra = {});

}  // namespace test
