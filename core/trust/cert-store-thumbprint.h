// core::CertStoreThumbprint: a trust store of configured certificate
// thumbprints plus a cache of certificates trusted for a limited time (the
// web client keeps one shared instance for server certificates it has
// verified; configured thumbprint stores are further instances).
//
// A thumbprint is the digest of a certificate's whole DER encoding with the
// certificate's own signature digest (SHA-256 for certificates signed with
// MD5); its length names the digest: 20 SHA-1, 32 SHA-256, 48 SHA-384, 64
// SHA-512. The timed cache keeps expiries on the monotonic clock
// (Time_GetCurrent).
//
// X509IsTrusted: IsTrusted with other digests tried. X509IsTrustedJWS: the
// chain of the header's "x5c" list walked from its first certificate must
// reach a certificate this store trusts; then that certificate's key is
// handed out. Neither question denies; none logs.
//
// The object has its own atomic reference count (not a ClassStruct handle);
// GetInterfaceHandle adds one and hands out the record. Any thread: one
// mutex guards the sets, digests are computed outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/runtime/core-class.h"
#include "core/trust/cert-store.h"

struct X509;

namespace core {

class CertStoreThumbprint {
 public:
  using LogFunction = bool (*)(void* user, const char* format, ...);

  // Fills the record; reference count 1.
  CertStoreThumbprint(uint32_t max_timed_trusts, uint32_t trust_lifetime_seconds);
  CertStoreThumbprint(const CertStoreThumbprint&) = delete;
  CertStoreThumbprint& operator=(const CertStoreThumbprint&) = delete;

  // Denied is set false. A remembered certificate is trusted until the
  // clock reaches its expiry; at or after it the entry goes and the answer
  // is false. Otherwise the configured set decides, with the SHA-1,
  // SHA-256, SHA-384 and SHA-512 thumbprints tried as well when
  // `try_other_digests` is set.
  bool IsTrusted(X509* certificate, bool try_other_digests, bool* denied);
  // Remembers the certificate for the trust lifetime (an entry already
  // present keeps its earlier expiry); a full cache is compacted first. A
  // certificate without a usable signature digest is not remembered. True.
  bool Trust(X509* certificate);
  // Drops expired entries, then the oldest while the cache is full.
  void Compact();

  CertStoreInterface* record() { return &record_; }
  std::atomic<int>& references() { return references_; }
  // Adds the thumbprint bytes of each Dictionary item (see
  // CertStoreThumbprint_TrustDictionary).
  bool TrustDictionary(void* dictionary);
  void SetLogCallback(void* user, LogFunction function);

 private:
  bool Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static bool PrintLine(void* user, const char* format, ...);
  // Under the mutex: the timed answer, or nothing when not remembered.
  int TimedAnswer(const std::string& thumbprint, double now);
  bool RemoveOldest();

  ClassPrintStruct print_{};
  void* log_user_ = nullptr;
  LogFunction log_ = nullptr;
  std::atomic<int> references_{1};
  CertStoreInterface record_{};
  const uint32_t max_timed_trusts_;
  const uint32_t trust_lifetime_;

  std::mutex mutex_;
  std::unordered_set<std::string> trusted_;
  struct Timed {
    double expiry;
    std::list<std::string>::iterator age;
  };
  std::unordered_map<std::string, Timed> timed_;
  std::list<std::string> timed_order_;  // oldest first
};

}  // namespace core

// A new store of 256 timed trusts of 1800 s.
core::CertStoreThumbprint* CertStoreThumbprint_Create();
// The record, with one more reference.
CertStoreInterface* CertStoreThumbprint_GetInterfaceHandle(core::CertStoreThumbprint* store);
// Drops one reference (at zero the store is freed), clears the pointer and
// answers the count left.
int CertStoreThumbprint_Release(core::CertStoreThumbprint** store);
// For each item in order, its value text decoded as standard Base64
// (leniently) joins the configured set when its length is 20, 32, 48 or 64.
// Logs "Unable to decode certificate base64 thumbprint (%s)" for text that
// decodes to nothing and "Unable to detect hash for base64 thumbprint (%s)"
// for another length (CRC and MD5 sizes too). True when at least one item
// was a valid thumbprint.
bool CertStoreThumbprint_TrustDictionary(core::CertStoreThumbprint* store, void* dictionary);
// Where log lines go (prefixed "CertStoreThumbprint..."); null: the process
// log at ERROR. True.
bool CertStoreThumbprint_SetLogCallback(core::CertStoreThumbprint* store, void* user,
                                        core::CertStoreThumbprint::LogFunction function);
