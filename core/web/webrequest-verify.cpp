// The server certificate judgement over the system's own chain walk.
#include "core/web/webrequest-verify.h"

#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509-chain.h"
#include "core/web/webget.h"
#include "core/web/webrequest-share.h"

namespace core::webget {

namespace {

// Judges a server by its DER certificates: they are parsed in order into one chain, the first must
// name the host, and then either the shared cache or a walk to the default store decides. One
// unreadable certificate refuses the whole chain, and the cache gains a leaf only after a walk has
// passed.
constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";

X509* Build(const std::vector<uint8_t>& der) {
  X509* certificate = X509_Create();
  // Null means the bytes did not parse; the object made for them is deleted here, so the caller
  // has nothing to free.
  if (X509_BuildFromBuffer(certificate, der.data(), static_cast<int32_t>(der.size()))) return certificate;
  X509_Delete(certificate);
  return nullptr;
}

}  // namespace

bool VerifyCertificate(const std::string& host, const std::vector<std::vector<uint8_t>>& chain) {
  X509Chain built;
  for (const auto& der : chain) {
    X509* certificate = Build(der);
    if (certificate == nullptr) {
      LOG_ERROR("Failed to build certificate");
      return false;
    }
    built.Add(certificate);
  }
  X509* leaf = built.First();
  if (leaf == nullptr) {
    LOG_ERROR("Failed to build certificate");
    return false;
  }
  if (!X509_CompareSubjectName(leaf, host.c_str())) {
    LOG_ERROR("Failed to validate host [%s]", host.c_str());
    return false;
  }
  CertStoreThumbprint* cache = WebRequestShare::Get().thumbprints();
  bool denied = false;
  // The name check has to come first: a remembered leaf is known to chain to the store, which says
  // nothing about the host asked for now.
  if (cache->IsTrusted(leaf, false, &denied)) return true;
  CertStoreInterface* store = CertStoreGetDefault();
  const X509ChainPolicy policy{.valid_at = Time_GetCurrentEncodedGMT(), .leaf_extended_key_usage = kServerAuth};
  const bool verified = built.VerifyX509(leaf, store, policy);
  CertStoreInterface_Release(&store);
  if (verified) {
    cache->Trust(leaf);
  } else {
    LOG_ERROR("Failed to verify certificate chain");
    built.Dump();
  }
  return verified;
}

}  // namespace core::webget
