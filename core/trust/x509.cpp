// The X509 handle: loading, the lazily read stages and the signature checks.
#include "core/trust/x509.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/runtime/class-print.h"
#include "core/text/base64.h"
#include "core/trust/x509-internal.h"

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagVersion = 0xa0;
constexpr uint8_t kTagExtensions = 0xa3;
constexpr uint8_t kTypeBitString = 3;
constexpr char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEndCertificate[] = "-----END CERTIFICATE-----";
constexpr size_t kBeginLength = sizeof kBeginCertificate - 1;

using core::impl::ToX509;

void DropTree(X509* x509) {
  if (x509->tree != nullptr) ASN1_Delete(x509->tree);
  x509->tree = nullptr;
}

void Clear(X509* x509) {
  DropTree(x509);
  if (x509->key != nullptr) CryptAsymmetric_Release(&x509->key);
  x509->der.clear();
  x509->located = false;
  x509->tbs_offset = x509->tbs_length = 0;
  x509->version = 0;
  x509->serial_read = x509->issuer_read = x509->subject_read = false;
  BigInt_Reset(&x509->serial);
  x509->issuer = x509->subject = core::X500{};
  x509->signature_read = false;
  x509->digest = nullptr;
  x509->signature_oid.clear();
  x509->signature.clear();
  x509->validity_read = false;
  x509->not_before = x509->not_after = 0;
  x509->extensions_read = false;
  x509->constraints = X509Constraints{};
  x509->alt_names.clear();
  x509->extended_key_usage.clear();
  x509->key_read = false;
}

ClassPrintStruct* Print(X509* x509) { return ClassPrint_Forwarding(x509, "X509"); }

// The Certificate SEQUENCE, decoding the DER bytes when the tree was
// dropped; the bytes must be exactly one SEQUENCE of three elements.
ASN1* Certificate(X509* x509) {
  if (x509->der.empty()) return nullptr;
  if (x509->tree == nullptr) {
    ASN1* root = ASN1_Create();
    int32_t count = 0;
    if (!ASN1_Decode(root, x509->der.data(), int32_t(x509->der.size())) || !ASN1_GetElementCount(root, &count) ||
        count != 1 || core::impl::X509Tag(ASN1_GetElement(root, 0)) != kTagSequence ||
        ASN1_GetNodeSize(ASN1_GetElement(root, 0)) != int32_t(x509->der.size())) {
      ASN1_Delete(root);
      return nullptr;
    }
    x509->tree = root;
  }
  ASN1* certificate = ASN1_GetElement(x509->tree, 0);
  if (!x509->located) {
    ASN1* tbs = ASN1_GetElement(certificate, 0);
    int32_t count = 0;
    ASN1_GetElementCount(certificate, &count);
    if (count != 3 || core::impl::X509Tag(tbs) != kTagSequence) return nullptr;
    x509->tbs_offset = int32_t(ASN1_GetNodePtr(tbs) - x509->der.data());
    x509->tbs_length = ASN1_GetNodeSize(tbs);
    ASN1* first = ASN1_GetElement(tbs, 0);
    x509->version = 0;
    if (first != nullptr && core::impl::X509Tag(first) == kTagVersion) {
      int32_t version = 0;
      if (!ASN1_ParseInt32(ASN1_GetElement(first, 0), &version) || version < 0 || version > 2) return nullptr;
      x509->version = version;
    }
    x509->located = true;
  }
  return certificate;
}

// The tbsCertificate element at index e + offset, e being 1 with a version
// field.
ASN1* TbsElement(X509* x509, int offset) {
  ASN1* certificate = Certificate(x509);
  if (certificate == nullptr) return nullptr;
  ASN1* tbs = ASN1_GetElement(certificate, 0);
  const bool has_version = core::impl::X509Tag(ASN1_GetElement(tbs, 0)) == kTagVersion;
  return ASN1_GetElement(tbs, (has_version ? 1 : 0) + offset);
}

bool IsSupportedSignatureOid(const std::string& oid) {
  return oid.starts_with("1.2.840.10045.4.3.") || oid.starts_with("1.2.840.113549.1.1.") ||
         oid == "1.2.840.10045.4.1" || oid == "1.3.14.3.2.29";
}

// MD5 and SHA-1 signatures are collision-prone: they never verify a link.
bool IsWeakDigest(const HashInterface* digest) {
  return digest == &kMD5HashInterface || digest == &kSHA1HashInterface;
}

}  // namespace

X509* core::impl::ToX509(X509* x509) {
  CHECK_CLASS(x509, kX509ClassTag);
  return x509;
}

ASN1* core::impl::X509TbsCertificate(X509* x509) { return ASN1_GetElement(Certificate(x509), 0); }

bool core::impl::X509StageSerial(X509* x509) {
  if (x509->serial_read) return true;
  ASN1* node = TbsElement(x509, 0);
  if (node == nullptr || ASN1_GetType(node) != 2 || !ASN1_ParseBigInt(node, &x509->serial)) return false;
  x509->serial_read = true;
  return true;
}

bool core::impl::X509StageSignature(X509* x509) {
  if (x509->signature_read) return x509->digest != nullptr;
  ASN1* certificate = Certificate(x509);
  if (certificate == nullptr) return false;
  const std::string inner = ASN1_ParseOid(ASN1_GetElement(TbsElement(x509, 1), 0));
  const std::string outer = ASN1_ParseOid(ASN1_GetElement(ASN1_GetElement(certificate, 1), 0));
  if (inner.empty() || inner != outer) return false;
  if (!IsSupportedSignatureOid(outer)) {
    X509_VerboseLog(x509, 1, "Unsupported crypto algorithm %s", outer.c_str());
    return false;
  }
  const HashInterface* digest = Hash_InterfaceFromOid(outer);
  ASN1* bits = ASN1_GetElement(certificate, 2);
  if (digest == nullptr || ASN1_GetType(bits) != kTypeBitString || ASN1_GetValueSize(bits) < 2 ||
      ASN1_GetValuePtr(bits)[0] != 0)
    return false;
  x509->signature_oid = outer;
  x509->signature.assign(ASN1_GetValuePtr(bits) + 1, ASN1_GetValuePtr(bits) + ASN1_GetValueSize(bits));
  x509->digest = digest;
  x509->signature_read = true;
  return true;
}

bool core::impl::X509StageIssuer(X509* x509) {
  if (x509->issuer_read) return true;
  ASN1* name = TbsElement(x509, 2);
  if (name == nullptr || !x509->issuer.Build(name)) {
    x509->issuer = core::X500{};
    DropTree(x509);
    return false;
  }
  x509->issuer_read = true;
  return true;
}

bool core::impl::X509StageSubject(X509* x509) {
  if (x509->subject_read) return true;
  ASN1* name = TbsElement(x509, 4);
  if (name == nullptr || !x509->subject.Build(name)) {
    x509->subject = core::X500{};
    return false;
  }
  x509->subject_read = true;
  return true;
}

bool core::impl::X509StageValidity(X509* x509) {
  if (x509->validity_read) return true;
  ASN1* validity = TbsElement(x509, 3);
  int32_t count = 0;
  ASN1_GetElementCount(validity, &count);
  if (validity == nullptr || core::impl::X509Tag(validity) != kTagSequence || count != 2 ||
      !ASN1_ParseTime(ASN1_GetElement(validity, 0), &x509->not_before) ||
      !ASN1_ParseTime(ASN1_GetElement(validity, 1), &x509->not_after))
    return false;
  x509->validity_read = true;
  return true;
}

bool core::impl::X509StageKey(X509* x509) {
  if (x509->key_read) return x509->key != nullptr;
  ASN1* info = TbsElement(x509, 5);
  if (info == nullptr) return false;
  CryptAsymmetric* key = CryptAsymmetric_Create();
  CryptAsymmetric_SetLogCallback(key, x509, ClassPrint_Forward<X509>);
  if (!CryptAsymmetric_SetPublicKeyFromASN1(key, info) || !CryptAsymmetric_IsStrongEnough(key)) {
    CryptAsymmetric_Release(&key);
    return false;
  }
  x509->key = key;
  x509->key_read = true;
  return true;
}

// ---- Loading -------------------------------------------------------------------

X509* X509_Create() {
  void* block = MEMORY_ALLOC(sizeof(X509), kMemoryZeroFill);
  return new (block) X509();
}

void X509_Delete(X509* x509) {
  if (x509 == nullptr) return;
  ToX509(x509);
  Clear(x509);
  x509->~X509();
  MEMORY_FREE(x509);
}

bool X509_BuildFromBuffer(X509* x509, const uint8_t* bytes, int32_t length) {
  std::lock_guard guard(ToX509(x509)->mutex);
  Clear(x509);
  if (length <= 0) return false;
  CHECK_POINTER(bytes);
  x509->der.assign(bytes, bytes + length);
  return true;
}

bool X509_Build(X509* x509, ASN1* node) {
  CHECK_POINTER(node);
  return X509_BuildFromBuffer(x509, ASN1_GetNodePtr(node), ASN1_GetNodeSize(node));
}

bool X509_SetBase64(X509* x509, const char* text, int32_t length) {
  ToX509(x509);
  CHECK_POINTER(text);
  std::string_view body(text, size_t(length > 0 ? length : 0));
  if (body.starts_with(kBeginCertificate)) body.remove_prefix(kBeginLength);
  const size_t end = body.find(kEndCertificate);
  if (end != std::string_view::npos) body = body.substr(0, end);
  std::string kept;
  kept.reserve(body.size());
  for (char c : body)
    if (c >= 0x21 && c <= 0x7e) kept.push_back(c);
  const std::vector<uint8_t> der = core::Base64::Decode(kept, true);
  return X509_BuildFromBuffer(x509, der.data(), int32_t(der.size()));
}

bool X509_BuildFromBase64(X509* x509, const char* text, int32_t length) {
  ToX509(x509);
  CHECK_POINTER(text);
  std::string_view body(text, size_t(length > 0 ? length : 0));
  if (body.starts_with(kBeginCertificate)) body.remove_prefix(kBeginLength);
  std::string kept;
  kept.reserve(body.size());
  for (char c : body)
    if (c != '\r' && c != '\n') kept.push_back(c);
  // Strict: decoding ends at the first character outside the alphabet, so a
  // complete body followed by the END line loads.
  size_t valid = 0;
  while (valid < kept.size() && (std::isalnum(static_cast<unsigned char>(kept[valid])) || kept[valid] == '+' ||
                                 kept[valid] == '/' || kept[valid] == '='))
    valid++;
  const std::vector<uint8_t> der = core::Base64::Decode(std::string_view(kept).substr(0, valid), false);
  return X509_BuildFromBuffer(x509, der.data(), int32_t(der.size()));
}

bool X509_Shrink(X509* x509) {
  std::lock_guard guard(ToX509(x509)->mutex);
  DropTree(x509);
  return true;
}

// ---- Queries -------------------------------------------------------------------

bool X509_GetASN1(X509* x509, const uint8_t** bytes, int32_t* length) {
  ToX509(x509);
  CHECK_POINTER(bytes);
  CHECK_POINTER(length);
  *bytes = x509->der.empty() ? nullptr : x509->der.data();
  *length = int32_t(x509->der.size());
  return true;
}

bool X509_Thumbprint(X509* x509, const HashInterface* digest, uint8_t* out, size_t capacity) {
  ToX509(x509);
  CHECK_POINTER(digest);
  CHECK_POINTER(out);
  if (x509->der.empty()) return false;
  return Hash_QuickDigest(digest, x509->der.data(), x509->der.size(), out, capacity);
}

bool X509_GetHashInterface(X509* x509, const HashInterface** digest) {
  CHECK_POINTER(digest);
  std::lock_guard guard(ToX509(x509)->mutex);
  *digest = core::impl::X509StageSignature(x509) ? x509->digest : nullptr;
  return *digest != nullptr;
}

int X509_GetVersion(X509* x509) {
  std::lock_guard guard(ToX509(x509)->mutex);
  return Certificate(x509) != nullptr ? x509->version : -1;
}

bool X509_GetSerialNumber(X509* x509, BigInt* serial) {
  CHECK_POINTER(serial);
  std::lock_guard guard(ToX509(x509)->mutex);
  return core::impl::X509StageSerial(x509) && BigInt_Copy(serial, &x509->serial);
}

bool X509_GetIssuer(X509* x509, core::X500* name) {
  CHECK_POINTER(name);
  std::lock_guard guard(ToX509(x509)->mutex);
  if (!core::impl::X509StageIssuer(x509)) return false;
  *name = x509->issuer;
  return true;
}

bool X509_GetSubject(X509* x509, core::X500* name) {
  CHECK_POINTER(name);
  std::lock_guard guard(ToX509(x509)->mutex);
  if (!core::impl::X509StageSubject(x509)) return false;
  *name = x509->subject;
  return true;
}

CryptAsymmetric* X509_GetCryptAsymmetricHandle(X509* x509) {
  std::lock_guard guard(ToX509(x509)->mutex);
  return core::impl::X509StageKey(x509) ? x509->key : nullptr;
}

bool X509_GetValidity(X509* x509, double* not_before, double* not_after) {
  CHECK_POINTER(not_before);
  CHECK_POINTER(not_after);
  std::lock_guard guard(ToX509(x509)->mutex);
  *not_before = *not_after = 0;
  if (!core::impl::X509StageValidity(x509)) return false;
  *not_before = x509->not_before;
  *not_after = x509->not_after;
  return true;
}

bool X509_IsValidAt(X509* x509, double time) {
  double not_before = 0, not_after = 0;
  return X509_GetValidity(x509, &not_before, &not_after) && time >= not_before && time <= not_after;
}

bool X509_CompareIssuer(X509* x509, X509* other) {
  core::X500 issuer, subject;
  return X509_GetIssuer(x509, &issuer) && X509_GetSubject(other, &subject) && issuer == subject;
}

bool X509_CompareByIssuerAndSerialNumber(X509* x509, const core::X500& name, const BigInt* serial) {
  CHECK_POINTER(serial);
  std::lock_guard guard(ToX509(x509)->mutex);
  return core::impl::X509StageIssuer(x509) && core::impl::X509StageSerial(x509) && x509->issuer == name &&
         BigInt_Equal(&x509->serial, serial);
}

bool X509_VerifyDigest(X509* x509, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                       int32_t signature_length, int mode, bool log_failure) {
  CryptAsymmetric* key = X509_GetCryptAsymmetricHandle(x509);
  if (key == nullptr) return false;
  const bool verified = CryptAsymmetric_Verify(key, digest, digest_length, signature, signature_length, mode);
  if (!verified && log_failure) X509_VerboseLog(x509, 1, "Verify signature failed");
  return verified;
}

bool X509_VerifyIssued(X509* issuer, X509* subject) {
  ToX509(issuer);
  const HashInterface* digest = nullptr;
  std::vector<uint8_t> signature;
  uint8_t value[HASH_MAXSIZE];
  {
    std::lock_guard guard(ToX509(subject)->mutex);
    if (!core::impl::X509StageSignature(subject)) {
      X509_VerboseLog(issuer, 1, "Failed to get digest");
      return false;
    }
    digest = subject->digest;
    if (!Hash_QuickDigest(digest, subject->der.data() + subject->tbs_offset, size_t(subject->tbs_length), value,
                          sizeof value)) {
      X509_VerboseLog(issuer, 1, "Hash process failed");
      return false;
    }
    signature = subject->signature;
  }
  if (IsWeakDigest(digest) && issuer != subject) {
    X509_VerboseLog(issuer, 1, "Weak signature digest %s", digest->kName);
    return false;
  }
  return X509_VerifyDigest(issuer, value, int32_t(digest->kDigestSize), signature.data(), int32_t(signature.size()),
                           kCryptAsymmetricFormatDigestInfo, issuer != subject);
}

bool X509_IsSelfSigned(X509* x509) { return X509_VerifyIssued(x509, x509); }

// ---- Logging -------------------------------------------------------------------

bool X509_Log(X509* x509, const char* format, ...) {
  std::lock_guard guard(ToX509(x509)->mutex);
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(Print(x509), 0, format, args);
  va_end(args);
  return true;
}

bool X509_VerboseLog(X509* x509, int level, const char* format, ...) {
  std::lock_guard guard(ToX509(x509)->mutex);
  if (!ClassPrint_IsVerboseLevel(Print(x509), level)) return false;
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&x509->print, 0, format, args);
  va_end(args);
  return true;
}

bool X509_SetLogCallback(X509* x509, void* user, bool (*log)(void* user, const char* format, ...)) {
  std::lock_guard guard(ToX509(x509)->mutex);
  x509->log_user = user;
  x509->log = log;
  return true;
}
