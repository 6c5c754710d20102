// The X509 object and its stages, shared by the files of the certificate
// code. Every stage function expects the certificate's mutex to be held.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/runtime/core-class.h"
#include "core/trust/x509.h"

struct X509 {
  ClassStruct header;
  ClassPrintStruct print{};
  void* log_user = nullptr;
  bool (*log)(void* user, const char* format, ...) = nullptr;
  // Stages, shrinking and logging; recursive because stages log.
  std::recursive_mutex mutex;

  std::vector<uint8_t> der;
  ASN1* tree = nullptr;  // root holding the Certificate SEQUENCE, or null
  bool located = false;  // tbs position and version taken
  int32_t tbs_offset = 0;
  int32_t tbs_length = 0;
  int version = 0;

  bool serial_read = false;
  BigInt serial;
  bool issuer_read = false;
  core::X500 issuer;
  bool subject_read = false;
  core::X500 subject;
  bool signature_read = false;
  const HashInterface* digest = nullptr;
  std::string signature_oid;
  std::vector<uint8_t> signature;
  bool validity_read = false;
  double not_before = 0;
  double not_after = 0;

  bool extensions_read = false;
  X509Constraints constraints;
  std::vector<uint8_t> alt_names;  // encoded GeneralNames, or empty
  std::vector<std::string> extended_key_usage;

  bool key_read = false;
  CryptAsymmetric* key = nullptr;

  X509() : header(kX509ClassTag, nullptr) {}
};

namespace core::impl {

// The identifier octet, or 0 for a missing element.
inline uint8_t X509Tag(ASN1* node) { return node != nullptr ? ASN1_GetTag(node) : 0; }

// Checks the handle and answers it.
X509* ToX509(X509* x509);
// The tbsCertificate node, decoding the DER bytes again after a shrink;
// null when they are no certificate.
ASN1* X509TbsCertificate(X509* x509);
// Each runs its stage once (later calls answer the first result, except
// where a failure is retried on the next call, as the Part's lazy reading
// has it); false when the stage fails.
bool X509StageSerial(X509* x509);
bool X509StageSignature(X509* x509);
bool X509StageIssuer(X509* x509);
bool X509StageSubject(X509* x509);
bool X509StageExtensions(X509* x509);
bool X509StageValidity(X509* x509);
bool X509StageKey(X509* x509);

}  // namespace core::impl
