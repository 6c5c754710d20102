// Configured thumbprints and the timed cache of trusted certificates.
#include "core/trust/cert-store-thumbprint.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/base64.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

namespace {

// Decides whether a certificate is trusted by looking its thumbprint up in two collections: a
// lasting set filled from configuration and a timed cache filled by Trust. The constructor ties
// the object to its embedded record, so questions put to the record come back to IsTrusted,
// directly or through a chain walk for a JWS header. The cache is a hash map plus a list in age
// order; an entry is added to and removed from both under the one mutex, which keeps the list
// iterators in the map valid.
constexpr uint32_t kDefaultTimedTrusts = 256;
constexpr uint32_t kDefaultTrustLifetime = 1800;

// An expired entry is told apart from an unknown one because IsTrusted answers false at once for
// the first and goes on to the configured set for the second.
enum TimedState { kNotRemembered, kTrustedUntilExpiry, kExpired };

core::CertStoreThumbprint* ToStore(void* user) {
  CHECK_POINTER(user);
  return static_cast<core::CertStoreThumbprint*>(user);
}

// The digest a certificate's thumbprint is taken with: its signature
// digest, except that MD5 (which no thumbprint size names) becomes SHA-256.
const HashInterface* ThumbprintDigest(X509* certificate) {
  const HashInterface* digest = nullptr;
  if (!X509_GetHashInterface(certificate, &digest) || digest == nullptr) return nullptr;
  if (digest == &kMD5HashInterface) return &kSHA256HashInterface;
  // With no digest, IsTrusted answers false and Trust remembers nothing.
  if (digest == &kCRCHashInterface) return nullptr;
  return digest;
}

// Returns the raw digest bytes rather than hex, so the result compares directly with the decoded
// Base64 held in trusted_. An empty string means that no thumbprint could be taken.
std::string ThumbprintOf(X509* certificate, const HashInterface* digest) {
  uint8_t bytes[HASH_MAXSIZE];
  if (!X509_Thumbprint(certificate, digest, bytes, sizeof bytes)) return {};
  return std::string(reinterpret_cast<const char*>(bytes), digest->kDigestSize);
}

bool IsThumbprintDigest(const HashInterface* digest) {
  return digest == &kSHA1HashInterface || digest == &kSHA256HashInterface || digest == &kSHA384HashInterface ||
         digest == &kSHA512HashInterface;
}

CertStoreInterface* AddRef(CertStoreInterface* record, void* user) {
  ToStore(user)->references()++;
  return record;
}

int Release(CertStoreInterface** record, void* user) {
  *record = nullptr;
  // The record is a member of the store, so it is gone too once the last reference is dropped; the
  // code only touches the local pointer from here on.
  core::CertStoreThumbprint* store = ToStore(user);
  return CertStoreThumbprint_Release(&store);
}

bool TrustsCertificate(CertStoreInterface*, void* user, X509* certificate, bool* denied) {
  return ToStore(user)->IsTrusted(certificate, true, denied);
}

bool TrustsSigner(CertStoreInterface* record, void*, void* header, CryptAsymmetric** key, bool*) {
  core::X509Chain chain;
  if (!JWS_HeaderX509ChainHandleFromX5C(header, &chain)) return false;
  X509* signer = chain.First();
  // The store's own record is passed as the judge of the chain, so the walk can only succeed
  // through a certificate this store trusts.
  if (!chain.VerifyX509(signer, record)) return false;
  // The caller's key reference is added while the chain is still in scope, since the chain is
  // destroyed on return.
  CryptAsymmetric* signer_key = X509_GetCryptAsymmetricHandle(signer);
  if (signer_key == nullptr) return false;
  *key = CryptAsymmetric_AddRef(signer_key);
  return true;
}

}  // namespace

namespace core {

CertStoreThumbprint::CertStoreThumbprint(uint32_t max_timed_trusts, uint32_t trust_lifetime_seconds)
    : max_timed_trusts_(max_timed_trusts), trust_lifetime_(trust_lifetime_seconds) {
  print_.name = "CertStoreThumbprint";
  print_.verbose = -1;
  print_.print_user = this;
  print_.print = PrintLine;
  // Init resets the whole record, so it has to run before the slots are filled. The slots and
  // print_ keep a raw pointer to this object, which therefore must stay at the address where it
  // was built.
  CertStoreInterface_Init(&record_);
  CertStoreInterface_SetAddRefCallback(&record_, this, AddRef);
  CertStoreInterface_SetReleaseCallback(&record_, this, Release);
  CertStoreInterface_SetX509IsTrustedCallback(&record_, this, TrustsCertificate);
  CertStoreInterface_SetX509IsTrustedJWSCallback(&record_, this, TrustsSigner);
}

bool CertStoreThumbprint::PrintLine(void* user, const char* format, ...) {
  CertStoreThumbprint* store = static_cast<CertStoreThumbprint*>(user);
  // Longer lines are cut to 1023 characters. The finished line is passed on as a "%s" argument, so
  // percent signs in configured text are not read as format directives.
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (store->log_ != nullptr) return store->log_(store->log_user_, "%s", line);
  return Log_PrintInt(kLogLevelError, __FILE__, __LINE__, 0, "%s", line);
}

bool CertStoreThumbprint::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&print_, 0, format, args);
  va_end(args);
  return true;
}

void CertStoreThumbprint::SetLogCallback(void* user, LogFunction function) {
  std::lock_guard guard(mutex_);
  log_user_ = user;
  log_ = function;
}

int CertStoreThumbprint::TimedAnswer(const std::string& thumbprint, double now) {
  const auto found = timed_.find(thumbprint);
  if (found == timed_.end()) return kNotRemembered;
  // With a lifetime of 1800, a certificate trusted at time 100 expires at 1900: at 1899.5 it is
  // trusted, at exactly 1900 it is dropped.
  if (now < found->second.expiry) return kTrustedUntilExpiry;
  // The list node goes first, because its iterator is stored in the map entry erased next.
  timed_order_.erase(found->second.age);
  timed_.erase(found);
  return kExpired;
}

bool CertStoreThumbprint::IsTrusted(X509* certificate, bool try_other_digests, bool* denied) {
  CHECK_POINTER(certificate);
  CHECK_POINTER(denied);
  *denied = false;
  const HashInterface* own = ThumbprintDigest(certificate);
  if (own == nullptr) return false;
  const std::string thumbprint = ThumbprintOf(certificate, own);
  if (thumbprint.empty()) return false;
  {
    std::lock_guard guard(mutex_);
    switch (TimedAnswer(thumbprint, Time_GetCurrent())) {
      case kTrustedUntilExpiry: return true;
      case kExpired: return false;
      default: break;
    }
    if (trusted_.contains(thumbprint)) return true;
  }
  if (!try_other_digests) return false;
  std::vector<std::string> others;
  // The extra digests are computed only after the first lookup fails, and with the mutex released.
  // They are checked against the configured set alone, as the timed cache is keyed by the
  // certificate's own digest.
  for (const HashInterface* digest :
       {&kSHA1HashInterface, &kSHA256HashInterface, &kSHA384HashInterface, &kSHA512HashInterface})
    if (digest != own) others.push_back(ThumbprintOf(certificate, digest));
  std::lock_guard guard(mutex_);
  for (const std::string& other : others)
    if (!other.empty() && trusted_.contains(other)) return true;
  return false;
}

bool CertStoreThumbprint::RemoveOldest() {
  if (timed_order_.empty()) return false;
  // The map entry is erased by the text of the front list node, so the node may only be popped
  // afterwards. The caller holds the mutex.
  timed_.erase(timed_order_.front());
  timed_order_.pop_front();
  return true;
}

void CertStoreThumbprint::Compact() {
  std::lock_guard guard(mutex_);
  const double now = Time_GetCurrent();
  for (auto entry = timed_.begin(); entry != timed_.end();) {
    if (entry->second.expiry <= now) {
      timed_order_.erase(entry->second.age);
      entry = timed_.erase(entry);
    } else {
      ++entry;
    }
  }
  // This makes room for one more: with a capacity of 256 and 256 live entries, one goes and 255
  // stay. At capacity zero the size test always holds, and RemoveOldest answering false on an
  // empty list ends the loop.
  while (timed_.size() >= max_timed_trusts_ && RemoveOldest()) {
  }
}

bool CertStoreThumbprint::Trust(X509* certificate) {
  CHECK_POINTER(certificate);
  const HashInterface* own = ThumbprintDigest(certificate);
  const std::string thumbprint = own != nullptr ? ThumbprintOf(certificate, own) : std::string();
  bool full = false;
  {
    // The lock is given up before Compact, which takes the same non-recursive mutex itself. Other
    // threads may fill the cache in between, so capacity is tested again before inserting.
    std::lock_guard guard(mutex_);
    full = timed_.size() >= max_timed_trusts_;
  }
  if (full) Compact();
  if (thumbprint.empty()) return true;
  std::lock_guard guard(mutex_);
  if (timed_.contains(thumbprint)) return true;
  // A zero capacity remembers nothing.
  if (timed_.size() >= max_timed_trusts_ && !RemoveOldest()) return true;
  // The thumbprint is appended first so that the iterator just before the end names its node.
  timed_order_.push_back(thumbprint);
  timed_.emplace(thumbprint, Timed{Time_GetCurrent() + trust_lifetime_, std::prev(timed_order_.end())});
  return true;
}

bool CertStoreThumbprint::TrustDictionary(void* dictionary) {
  CHECK_POINTER(dictionary);
  bool any = false;
  void* item = nullptr;
  if (!Dictionary_ItemGetFirst(dictionary, &item)) return false;
  do {
    const char* text = nullptr;
    int length = 0;
    // An item without a readable value counts as empty text, so it is logged as undecodable and
    // skipped. The continue statements below jump to the loop condition, which still advances to
    // the next item.
    if (!Dictionary_ItemGetBufferPtr(dictionary, item, &text, &length) || text == nullptr) text = "", length = 0;
    const std::string shown(text, size_t(length));
    const std::vector<uint8_t> bytes = Base64::Decode(shown, true);
    if (bytes.empty()) {
      Log("Unable to decode certificate base64 thumbprint (%s)", shown.c_str());
      continue;
    }
    // The digest table names CRC and MD5 sizes too, which no certificate
    // thumbprint has.
    if (!IsThumbprintDigest(Hash_InterfaceFromDigestSize(bytes.size()))) {
      Log("Unable to detect hash for base64 thumbprint (%s)", shown.c_str());
      continue;
    }
    // Locking per item, after the logging branches, means the log callback never runs with the
    // mutex held. A duplicate thumbprint leaves the set unchanged but still counts as valid.
    std::lock_guard guard(mutex_);
    trusted_.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    any = true;
  } while (Dictionary_ItemGetNext(dictionary, item, &item));
  return any;
}

}  // namespace core

core::CertStoreThumbprint* CertStoreThumbprint_Create() {
  void* block = MEMORY_ALLOC(sizeof(core::CertStoreThumbprint), kMemoryZeroFill);
  return new (block) core::CertStoreThumbprint(kDefaultTimedTrusts, kDefaultTrustLifetime);
}

CertStoreInterface* CertStoreThumbprint_GetInterfaceHandle(core::CertStoreThumbprint* store) {
  CHECK_POINTER(store);
  store->references()++;
  return store->record();
}

int CertStoreThumbprint_Release(core::CertStoreThumbprint** store) {
  CHECK_POINTER(store);
  CHECK_POINTER(*store);
  // The atomic decrement gives each releasing thread a different count, so only one of them sees
  // zero and destroys the store.
  const int left = --(*store)->references();
  if (left == 0) {
    (*store)->~CertStoreThumbprint();
    MEMORY_FREE(*store);
  }
  *store = nullptr;
  return left;
}

bool CertStoreThumbprint_TrustDictionary(core::CertStoreThumbprint* store, void* dictionary) {
  CHECK_POINTER(store);
  return store->TrustDictionary(dictionary);
}

bool CertStoreThumbprint_SetLogCallback(core::CertStoreThumbprint* store, void* user,
                                        core::CertStoreThumbprint::LogFunction function) {
  CHECK_POINTER(store);
  store->SetLogCallback(user, function);
  return true;
}
