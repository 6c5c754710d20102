// X.509 certificates (RFC 5280) read with the system's own DER reader, and
// core::X500, the three name attributes the system compares.
//
// A certificate keeps its DER bytes and reads each part the first time it is
// needed (a "stage"): serial number, signature (digest and signature bytes),
// issuer, subject with subject alternative names, extensions, validity and
// public key. Stages and X509_Shrink run under the certificate's own mutex,
// so several threads may ask one certificate at once; only its owner loads,
// shrinks (between uses) and deletes it.
//
// Malformed certificates never stop the process: loads and stages answer
// false, queries answer false, null or empty values. Null handles, wrong
// class tags and null out pointers are fatal ("Pointer is NULL", "Class
// mismatch pointer ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/crypto/hash.h"
#include "core/runtime/scoped.h"

struct ASN1;
struct BigInt;
struct CryptAsymmetric;

namespace core {

// A distinguished name reduced to O (2.5.4.10), OU (2.5.4.11) and CN
// (2.5.4.3); every other attribute is ignored. Equal when all three texts
// are equal byte for byte.
struct X500 {
  std::string organization;
  std::string organizational_unit;
  std::string common_name;

  // Reads the Name SEQUENCE: for each relative distinguished name in order
  // its first attribute, when it is one of the three, is read as a string
  // (a later occurrence replaces an earlier one). False when none of the
  // three became non-empty; the members read stay.
  bool Build(ASN1* name);
  bool Empty() const;
  bool operator==(const X500& other) const = default;
};

}  // namespace core

// Class tag of the X509 handle.
constexpr uint32_t kX509ClassTag = 0x9925eb10;

struct X509;

// Loading. Each load clears everything read from the previous content.
X509* X509_Create();
// Clears and frees; null is accepted.
void X509_Delete(X509* x509);
// Copies the bytes as the certificate's DER; false (and empty) for length 0.
// The bytes are not parsed here: a stage fails later when they are no
// certificate.
bool X509_BuildFromBuffer(X509* x509, const uint8_t* bytes, int32_t length);
// The same with the encoded bytes of a DER reader node.
bool X509_Build(X509* x509, ASN1* node);
// PEM ("-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----") or bare
// Base64: characters outside 0x21..0x7E are dropped and the rest decoded
// leniently (the complete groups before a bad one). True when bytes resulted.
bool X509_SetBase64(X509* x509, const char* text, int32_t length);
// A PEM body with an optional leading BEGIN line: CR and LF removed, decoded
// strictly up to the first character outside the Base64 alphabet. True when
// bytes resulted.
bool X509_BuildFromBase64(X509* x509, const char* text, int32_t length);
// Drops the parsed tree; the DER bytes and every part already read stay
// (a later stage decodes the bytes again). True.
bool X509_Shrink(X509* x509);

// The DER bytes (owned by the certificate; null and 0 when empty). True.
bool X509_GetASN1(X509* x509, const uint8_t** bytes, int32_t* length);
// The digest of the whole DER encoding into `out` (at least the digest
// size); false for an empty certificate or a short buffer.
bool X509_Thumbprint(X509* x509, const HashInterface* digest, uint8_t* out, size_t capacity);
// The digest of the signature algorithm (signature stage); false and null
// when the algorithm is not supported or the two algorithm fields differ.
bool X509_GetHashInterface(X509* x509, const HashInterface** digest);
// The version field: 0 (v1, also when absent), 1 or 2 (v3); -1 when the
// bytes are no certificate.
int X509_GetVersion(X509* x509);
// The serial number copied into `serial`; false when it cannot be read.
bool X509_GetSerialNumber(X509* x509, BigInt* serial);
// The names copied out; false when the stage fails.
bool X509_GetIssuer(X509* x509, core::X500* name);
bool X509_GetSubject(X509* x509, core::X500* name);
// The certificate's public key (key stage), owned by the certificate: a
// caller that keeps it takes a reference. Null when the key does not load or
// is too weak to verify anything (CryptAsymmetric_IsStrongEnough).
CryptAsymmetric* X509_GetCryptAsymmetricHandle(X509* x509);

// The validity period as seconds since 1970 (UTCTime and GeneralizedTime);
// false when it cannot be read.
bool X509_GetValidity(X509* x509, double* not_before, double* not_after);
// Whether `time` (seconds since 1970) lies within the validity period, both
// ends included; false when the period cannot be read.
bool X509_IsValidAt(X509* x509, double time);

// Extension facts the chain walk and its callers read (extensions stage).
// kX509PathLengthUnlimited: no pathLenConstraint.
constexpr int kX509PathLengthUnlimited = -1;
struct X509Constraints {
  bool readable = false;           // the extensions parsed, none repeated
  bool has_basic_constraints = false;
  bool ca = false;                 // basicConstraints cA
  int path_length = kX509PathLengthUnlimited;
  bool has_key_usage = false;
  uint16_t key_usage = 0;          // bit n set: KeyUsage bit n (0 digitalSignature .. 8 decipherOnly)
  bool has_extended_key_usage = false;
  bool unknown_critical = false;   // a critical extension this system does not read
};
// KeyUsage bits.
constexpr int kX509KeyUsageDigitalSignature = 0;
constexpr int kX509KeyUsageKeyCertSign = 5;
// False when the extensions cannot be read (a malformed or repeated
// extension); `*constraints` then has readable false.
bool X509_GetConstraints(X509* x509, X509Constraints* constraints);
// Whether the extendedKeyUsage extension lists `oid` (dotted text) or
// anyExtendedKeyUsage; false without the extension.
bool X509_HasExtendedKeyUsage(X509* x509, const char* oid);
constexpr char kX509ServerAuthOid[] = "1.3.6.1.5.5.7.3.1";
constexpr char kX509CodeSigningOid[] = "1.3.6.1.5.5.7.3.3";

// x509's issuer equals other's subject.
bool X509_CompareIssuer(X509* x509, X509* other);
// x509's issuer equals `name` and its serial number equals `serial` (the
// look-up of CMS signers).
bool X509_CompareByIssuerAndSerialNumber(X509* x509, const core::X500& name, const BigInt* serial);
// Host-name match (RFC 6125): an IP address host (dotted IPv4 or IPv6, in
// brackets or not) matches only iPAddress names; a DNS host matches the
// dNSNames, letter case ignored, where "*" may only be the whole left-most
// label, stands for exactly one label and never for the label right above a
// public suffix ("*.co.uk", "*.com"); the common name is compared exactly
// (letter case ignored, no wildcard) only when the certificate has neither
// DNS nor IP names. Names or hosts with NUL or non-ASCII characters, or
// longer than 253 characters, never match.
bool X509_CompareSubjectName(X509* x509, const char* host);

// Verifies a signature over a ready digest with the certificate's key
// (CryptAsymmetric_Verify in `mode`); "Verify signature failed" is a verbose
// line when `log_failure` is set.
bool X509_VerifyDigest(X509* x509, const uint8_t* digest, int32_t digest_length, const uint8_t* signature,
                       int32_t signature_length, int mode, bool log_failure);
// The issuer's key verifies the subject's signature. MD5 and SHA-1 signed
// subjects never verify, except in the self-signed question (issuer and
// subject the same object), so a SHA-1 root is still recognised as a root.
bool X509_VerifyIssued(X509* issuer, X509* subject);
// X509_VerifyIssued (x509, x509).
bool X509_IsSelfSigned(X509* x509);

// Logs names, alternative names, serial number and thumbprints. True.
bool X509_Dump(X509* x509);
// A line through the certificate's log prefix ("X509") and log callback.
bool X509_Log(X509* x509, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same only when the component "X509" is verbose at `level`; false when
// nothing was written.
bool X509_VerboseLog(X509* x509, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Replaces the output of the certificate's lines (default: DEBUG lines of
// the process log). True.
bool X509_SetLogCallback(X509* x509, void* user, bool (*log)(void* user, const char* format, ...));

namespace core {
namespace internal {
struct UniqueX509Traits {
  static constexpr std::nullptr_t InvalidValue() { return nullptr; }
  static void Free(X509* x509) { X509_Delete(x509); }
};
}  // namespace internal
// Owns one certificate.
using ScopedX509 = ScopedGeneric<X509*, internal::UniqueX509Traits>;
}  // namespace core
