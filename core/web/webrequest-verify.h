// Private to core/web: the server certificate check. It runs inside every
// TLS handshake a request's transfer makes (and once more for a resumed
// session, which sends no certificate), so a refused server never receives
// a byte of the request.
//
// The judgement (VerifyCertificate): the leaf must name the host
// (X509_CompareSubjectName); a leaf the shared thumbprint cache trusts passes
// without a chain walk; otherwise the leaf is walked through the certificates
// the server sent to the default store (core::webget::CertStoreGetDefault)
// under the TLS policy: every link valid now, the leaf's extendedKeyUsage,
// when present, listing serverAuth. A passing leaf is remembered in the
// cache. Only the leaf is ever matched: a genuine certificate sent behind
// another leaf lends it nothing.
//
// Threading: whichever thread drives the transfer; the stores guard
// themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace core::webget {

// What the handshake check reports back to the request that made the
// connection: the connection may outlive the request, so the report is a
// shared cell, never a pointer to the request.
struct ServerCheckReport {
  std::atomic<bool> refused{false};
};

// The certificates as the server sent them (DER), leaf first. True when the
// server is accepted; a refusal logs one of "Failed to build certificate",
// "Failed to validate host [HOST]" or "Failed to verify certificate chain"
// (with the chain dumped).
bool VerifyCertificate(const std::string& host, const std::vector<std::vector<uint8_t>>& chain);

// Installs the check on a TLS context (an SSL_CTX) the transfer library made
// for a connection to `host`; the context owns what the check needs.
void VerifyRemoteCertificateInstall(void* ssl_context, const std::string& host,
                                    std::shared_ptr<ServerCheckReport> report);

}  // namespace core::webget
