// core::WebRequestShare: what every request with use_share_ set has in
// common with the others: one share handle of the transfer library (cookies,
// TLS sessions, open connections and the name-resolution cache) and the
// cache of server certificates that passed the chain check (256 entries
// trusted for 1800 s).
//
// Lifecycle: made on first use by Get, destroyed at process exit. A share
// handle still in use then (a request was never deleted) keeps its locks
// alive and logs a WARNING instead of freeing them under the library.
//
// Threading: the transfer library calls the lock callbacks from whichever
// thread drives a transfer (the pool's poll thread and the main thread take
// turns); every shared kind has its own reader-writer lock, and the mode a
// lock is held in is kept per thread, so two threads holding the same kind
// shared release it correctly. The certificate cache guards itself.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <shared_mutex>

namespace core {

class CertStoreThumbprint;

class WebRequestShare {
 public:
  static WebRequestShare& Get();

  WebRequestShare(const WebRequestShare&) = delete;
  WebRequestShare& operator=(const WebRequestShare&) = delete;

  // The handle for CURLOPT_SHARE.
  CURLSH* handle() const { return share_; }
  // Server certificates verified recently (IsTrusted, Trust), made on first
  // use. Any thread.
  CertStoreThumbprint* thumbprints();
  // Drops the verified certificates (the web client's removal, once no
  // transfer runs), so that nothing of them outlives the core.
  void ForgetVerified();

 private:
  // The transfer library's lock-data kinds 0..7 (CURL_LOCK_DATA_*).
  static constexpr int kLockKinds = 8;

  WebRequestShare();
  ~WebRequestShare();

  static void Lock(CURL* easy, curl_lock_data kind, curl_lock_access access, void* user);
  static void Unlock(CURL* easy, curl_lock_data kind, void* user);

  CURLSH* share_ = nullptr;
  std::mutex thumbprints_lock_;
  CertStoreThumbprint* thumbprints_ = nullptr;
  std::shared_mutex* locks_ = nullptr;  // kLockKinds of them
};

}  // namespace core
