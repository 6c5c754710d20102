// Certificate trust over OpenSSL's verifier and the system certificate store.
#include "core/desktop/certificate-trust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/core.h"

namespace {

std::mutex g_lock;  // evaluations are serialised, as the store is shared
std::optional<std::string> g_directory;
// Loaded on the first question after each directory setting and kept, as
// loading a directory costs far more than a question. Never freed at exit.
X509_STORE* g_store = nullptr;

X509_STORE* NewStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const bool loaded = g_directory ? X509_STORE_load_locations(store, nullptr, g_directory->c_str()) == 1
                                  : X509_STORE_set_default_paths(store) == 1;
  if (!loaded) {
    X509_STORE_free(store);
    return nullptr;
  }
  // Expired and future certificates pass; a trusted certificate may end the chain.
  X509_STORE_set_flags(store, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

bool Platform_AuthenticateCertificate(const void* der, int length, bool allow_network_fetch, bool* denied) {
  CHECK_POINTER(denied);
  *denied = false;
  (void)allow_network_fetch;  // issuers are never fetched: the store is all we trust
  if (der == nullptr || length <= 0) return false;
  std::lock_guard guard(g_lock);
  const auto* bytes = static_cast<const unsigned char*>(der);
  X509* certificate = d2i_X509(nullptr, &bytes, length);
  if (certificate == nullptr) return false;
  bool trusted = false;
  if (g_store == nullptr) g_store = NewStore();
  X509_STORE* store = g_store;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (store != nullptr && context != nullptr && X509_STORE_CTX_init(context, store, certificate, nullptr) == 1) {
    trusted = X509_verify_cert(context) == 1;
    *denied = !trusted && X509_STORE_CTX_get_error(context) == X509_V_ERR_CERT_REJECTED;
  }
  X509_STORE_CTX_free(context);
  X509_free(certificate);
  return trusted;
}

void Platform_SetTrustStoreDirectory(const char* directory) {
  std::lock_guard guard(g_lock);
  X509_STORE_free(g_store);
  g_store = nullptr;
  if (directory == nullptr) {
    g_directory.reset();
  } else {
    g_directory = directory;
  }
}
