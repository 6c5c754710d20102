// Shared pieces of the trust tests: the committed certificate trees of
// data/make-trees.sh, and a store that trusts and denies chosen
// certificates and counts what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509.h"
#include "tests/support/temp_dir.h"

namespace test {

inline std::string TreePath(const std::string& name) { return std::string(TRUST_FIXTURES_DIR) + name; }

inline std::string TreePem(const std::string& name) { return ReadFile(TreePath(name + ".pem")); }

// A new certificate from the tree's PEM file.
inline X509* LoadTree(const std::string& name) {
  const std::string pem = TreePem(name);
  X509* x509 = X509_Create();
  EXPECT_TRUE(X509_SetBase64(x509, pem.data(), int32_t(pem.size()))) << name;
  return x509;
}

inline std::vector<uint8_t> DerOf(X509* x509) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  X509_GetASN1(x509, &bytes, &length);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Trusts and denies certificates by their DER bytes and remembers which
// certificates it was asked about (by common name). The test owns it and
// keeps it alive while records obtained from it are held.
class RecordingStore {
 public:
  RecordingStore() {
    CertStoreInterface_Init(&record_);
    CertStoreInterface_SetAddRefCallback(&record_, this, [](CertStoreInterface* store, void* user) {
      static_cast<RecordingStore*>(user)->references_++;
      return store;
    });
    CertStoreInterface_SetReleaseCallback(&record_, this, [](CertStoreInterface** store, void* user) {
      *store = nullptr;
      return --static_cast<RecordingStore*>(user)->references_;
    });
    CertStoreInterface_SetX509IsTrustedCallback(
        &record_, this, [](CertStoreInterface*, void* user, X509* certificate, bool* denied) {
          return static_cast<RecordingStore*>(user)->Ask(certificate, denied);
        });
    CertStoreInterface_SetX509IsTrustedJWSCallback(
        &record_, this, [](CertStoreInterface*, void*, void*, CryptAsymmetric**, bool*) { return false; });
  }
  RecordingStore(const RecordingStore&) = delete;
  RecordingStore& operator=(const RecordingStore&) = delete;

  void Trust(X509* certificate) { trusted_.push_back(DerOf(certificate)); }
  void Deny(X509* certificate) { denied_.push_back(DerOf(certificate)); }
  CertStoreInterface* record() { return &record_; }
  const std::vector<std::string>& asked() const { return asked_; }
  int references() const { return references_; }

 private:
  bool Ask(X509* certificate, bool* denied) {
    core::X500 subject;
    X509_GetSubject(certificate, &subject);
    asked_.push_back(subject.common_name);
    const std::vector<uint8_t> der = DerOf(certificate);
    for (const auto& refused : denied_)
      if (refused == der) *denied = true;
    for (const auto& accepted : trusted_)
      if (accepted == der) return true;
    return false;
  }

  CertStoreInterface record_;
  std::vector<std::vector<uint8_t>> trusted_;
  std::vector<std::vector<uint8_t>> denied_;
  std::vector<std::string> asked_;
  std::atomic<int> references_{1};
};

}  // namespace test
