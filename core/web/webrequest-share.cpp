// core::WebRequestShare: the share handle, its locks and the cache of
// verified server certificates.
#include "core/web/webrequest-share.h"

#include "core/runtime/log.h"
#include "core/trust/cert-store-thumbprint.h"

namespace core {

namespace {

// The mode this thread holds each kind in: 0 none, 1 shared, 2 single.
thread_local int t_lock_modes[8] = {};

}  // namespace

WebRequestShare& WebRequestShare::Get() {
  static WebRequestShare share;
  return share;
}

// The library is set up before the share handle is made, and the locks exist before the callbacks
// that use them are installed. Cookies, TLS sessions, connections and name lookups are shared.
WebRequestShare::WebRequestShare() {
  curl_global_init(CURL_GLOBAL_ALL);
  locks_ = new std::shared_mutex[kLockKinds];
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
}

WebRequestShare::~WebRequestShare() {
  ForgetVerified();
  if (curl_share_cleanup(share_) != CURLSHE_OK) {
    // Transfers still hold the handle; their locks must outlive them.
    LOG_WARNING("Shared transfer state still in use at exit");
    return;
  }
  delete[] locks_;
  curl_global_cleanup();
}

// Made on first use. The caller gets the pointer that the share itself holds and that
// ForgetVerified releases.
CertStoreThumbprint* WebRequestShare::thumbprints() {
  std::lock_guard hold(thumbprints_lock_);
  if (thumbprints_ == nullptr) thumbprints_ = CertStoreThumbprint_Create();
  return thumbprints_;
}

void WebRequestShare::ForgetVerified() {
  std::lock_guard hold(thumbprints_lock_);
  if (thumbprints_ != nullptr) CertStoreThumbprint_Release(&thumbprints_);
}

void WebRequestShare::Lock(CURL*, curl_lock_data kind, curl_lock_access access, void* user) {
  // Kinds without a lock of their own are passed over here and in Unlock alike, which keeps the
  // two in step.
  if (kind < 0 || kind >= kLockKinds) return;
  std::shared_mutex& lock = static_cast<WebRequestShare*>(user)->locks_[kind];
  if (access == CURL_LOCK_ACCESS_SINGLE) {
    lock.lock();
    t_lock_modes[kind] = 2;
  } else if (access == CURL_LOCK_ACCESS_SHARED) {
    lock.lock_shared();
    t_lock_modes[kind] = 1;
  }
}

// libcurl does not say here how the lock was taken, but a shared mutex must be released in the
// mode it was locked in. The mode that this thread noted in Lock decides; with 0 there is nothing
// to release.
void WebRequestShare::Unlock(CURL*, curl_lock_data kind, void* user) {
  if (kind < 0 || kind >= kLockKinds) return;
  std::shared_mutex& lock = static_cast<WebRequestShare*>(user)->locks_[kind];
  if (t_lock_modes[kind] == 2) {
    lock.unlock();
  } else if (t_lock_modes[kind] == 1) {
    lock.unlock_shared();
  }
  t_lock_modes[kind] = 0;
}

}  // namespace core
