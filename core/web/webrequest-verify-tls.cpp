// The server certificate check wired into OpenSSL: the certificate-verify
// callback of each TLS context judges the chain the server sent, and an info
// callback judges a resumed session's remembered chain when the handshake
// is done (a resumed session skips the verify callback).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/web/webrequest-verify.h"

namespace core::webget {

namespace {

struct CheckContext {
  std::string host;
  std::shared_ptr<ServerCheckReport> report;
};

void FreeContext(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<CheckContext*>(pointer);
}

int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeContext);
  return index;
}

CheckContext* ContextOf(SSL* ssl) {
  return static_cast<CheckContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
}

void AppendDer(::X509* certificate, std::vector<std::vector<uint8_t>>* chain) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) {
    chain->emplace_back();
    return;
  }
  std::vector<uint8_t> der(static_cast<size_t>(length));
  uint8_t* out = der.data();
  i2d_X509(certificate, &out);
  chain->push_back(std::move(der));
}

// The leaf, then every other certificate the server sent, in its order.
bool Judge(const CheckContext& context, ::X509* leaf, STACK_OF(X509) * sent) {
  std::vector<std::vector<uint8_t>> chain;
  if (leaf == nullptr) return false;
  AppendDer(leaf, &chain);
  for (int i = 0; sent != nullptr && i < sk_X509_num(sent); i++) {
    ::X509* member = sk_X509_value(sent, i);
    if (X509_cmp(member, leaf) != 0) AppendDer(member, &chain);
  }
  const bool accepted = VerifyCertificate(context.host, chain);
  if (!accepted) context.report->refused = true;
  return accepted;
}

int VerifyCallback(X509_STORE_CTX* store_context, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  CheckContext* context = ssl != nullptr ? ContextOf(ssl) : nullptr;
  if (context == nullptr ||
      !Judge(*context, X509_STORE_CTX_get0_cert(store_context), X509_STORE_CTX_get0_untrusted(store_context))) {
    X509_STORE_CTX_set_error(store_context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store_context, X509_V_OK);
  return 1;
}

void InfoCallback(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0 || !SSL_session_reused(ssl)) return;
  auto* mutable_ssl = const_cast<SSL*>(ssl);
  CheckContext* context = ContextOf(mutable_ssl);
  if (context == nullptr) return;
  ::X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!Judge(*context, leaf, SSL_get_peer_cert_chain(ssl))) {
    SSL_set_verify_result(mutable_ssl, X509_V_ERR_APPLICATION_VERIFICATION);
  }
}

}  // namespace

void VerifyRemoteCertificateInstall(void* ssl_context, const std::string& host,
                                    std::shared_ptr<ServerCheckReport> report) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  // A context is made per connection; one set up twice keeps the last host.
  delete static_cast<CheckContext*>(SSL_CTX_get_ex_data(context, ContextIndex()));
  SSL_CTX_set_ex_data(context, ContextIndex(), new CheckContext{host, std::move(report)});
  SSL_CTX_set_cert_verify_callback(context, VerifyCallback, nullptr);
  SSL_CTX_set_info_callback(context, InfoCallback);
}

}  // namespace core::webget
