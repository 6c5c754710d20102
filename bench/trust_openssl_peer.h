// The OpenSSL side of the trust benchmark, kept apart because OpenSSL's
// X509 type and ours share a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// An X509_STORE holding the DER root, kept until the process ends.
void* OpenSSLStoreWithRoot(const std::vector<uint8_t>& root);
// An X509_STORE over a hashed certificate directory, without time checks
// and with partial chains, as the platform layer keeps it.
void* OpenSSLDirectoryStore(const std::string& directory);
// Parses leaf and intermediates and answers X509_verify_cert against the store.
bool OpenSSLParseAndVerify(void* store, const std::vector<uint8_t>& leaf,
                           const std::vector<std::vector<uint8_t>>& intermediates);

}  // namespace bench
