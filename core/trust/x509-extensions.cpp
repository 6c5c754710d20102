// The extensions stage: subject alternative names, basicConstraints,
// keyUsage and extendedKeyUsage, and whether a critical extension is one
// this system does not read.
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/trust/x509-internal.h"
#include "core/trust/x509.h"

namespace {

// Tags are compared as whole identifier octets. 0x30 and 0xa3 include the constructed bit, and
// 0xa3 the context class for [3]; the primitive universal types below equal their plain type
// numbers.
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagExtensions = 0xa3;
constexpr uint8_t kTypeBoolean = 1;
constexpr uint8_t kTypeInteger = 2;
constexpr uint8_t kTypeBitString = 3;
constexpr uint8_t kTypeOctetString = 4;
constexpr uint8_t kTypeOid = 6;

constexpr char kSubjectAltNameOid[] = "2.5.29.17";
constexpr char kBasicConstraintsOid[] = "2.5.29.19";
constexpr char kKeyUsageOid[] = "2.5.29.15";
constexpr char kExtendedKeyUsageOid[] = "2.5.29.37";
constexpr char kAnyExtendedKeyUsageOid[] = "2.5.29.37.0";

// Decodes the bytes as exactly one element into a fresh tree.
struct Value {
  // element stays null unless one element fills all the bytes, so trailing data counts as
  // malformed: 5 bytes holding a 3-byte element are refused. The element belongs to root and dies
  // with this object.
  explicit Value(const uint8_t* bytes, int32_t length) : root(ASN1_Create()) {
    int32_t count = 0;
    if (ASN1_Decode(root, bytes, length) && ASN1_GetElementCount(root, &count) && count == 1 &&
        ASN1_GetNodeSize(ASN1_GetElement(root, 0)) == length)
      element = ASN1_GetElement(root, 0);
  }
  ~Value() { ASN1_Delete(root); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ASN1* root;
  ASN1* element = nullptr;
};

int32_t Count(ASN1* node) {
  int32_t count = 0;
  ASN1_GetElementCount(node, &count);
  return count;
}

// Both fields are optional but ordered. An empty SEQUENCE is valid and leaves ca and path_length
// as they were.
bool ReadBasicConstraints(ASN1* value, X509Constraints* out) {
  if (value == nullptr || core::impl::X509Tag(value) != kTagSequence) return false;
  out->has_basic_constraints = true;
  int32_t index = 0;
  ASN1* element = ASN1_GetElement(value, index);
  if (element != nullptr && core::impl::X509Tag(element) == kTypeBoolean) {
    if (ASN1_GetValueSize(element) != 1) return false;
    out->ca = ASN1_GetValuePtr(element)[0] != 0;
    element = ASN1_GetElement(value, ++index);
  }
  if (element != nullptr) {
    int32_t length = 0;
    if (core::impl::X509Tag(element) != kTypeInteger || !ASN1_ParseInt32(element, &length) || length < 0) return false;
    out->path_length = length;
    index++;
  }
  // index has counted the fields consumed, so an extra or misplaced element makes the counts
  // differ and fails the extension.
  return index == Count(value);
}

bool ReadKeyUsage(ASN1* value, X509Constraints* out) {
  if (value == nullptr || core::impl::X509Tag(value) != kTypeBitString || ASN1_GetValueSize(value) < 1) return false;
  const uint8_t* bits = ASN1_GetValuePtr(value);
  const int32_t size = ASN1_GetValueSize(value);
  // The first content byte counts the unused bits at the end, hence at most 7, and 0 when no bit
  // bytes follow.
  if (bits[0] > 7 || (size == 1 && bits[0] != 0)) return false;
  out->has_key_usage = true;
  out->key_usage = 0;
  // Bit 0 is the top bit of the first bit byte. Content 01 06 sets bits 5 and 6, giving key_usage
  // 0x60. Bits past 15 are ignored.
  for (int bit = 0; bit < 16 && bit / 8 + 1 < size; bit++)
    if (bits[1 + bit / 8] & (0x80 >> (bit % 8))) out->key_usage |= uint16_t(1u << bit);
  return true;
}

// A failure can leave earlier entries in the list; X509StageExtensions clears them.
bool ReadExtendedKeyUsage(ASN1* value, std::vector<std::string>* out) {
  if (value == nullptr || core::impl::X509Tag(value) != kTagSequence || Count(value) == 0) return false;
  for (int32_t i = 0; i < Count(value); i++) {
    ASN1* oid = ASN1_GetElement(value, i);
    std::string text = core::impl::X509Tag(oid) == kTypeOid ? ASN1_ParseOid(oid) : std::string();
    if (text.empty()) return false;
    out->push_back(std::move(text));
  }
  return true;
}

// Reads every extension; false for a malformed or repeated one.
bool ReadExtensions(X509* x509, ASN1* extensions) {
  if (core::impl::X509Tag(extensions) != kTagSequence || Count(extensions) == 0) return false;
  std::vector<std::string> seen;
  for (int32_t i = 0; i < Count(extensions); i++) {
    ASN1* extension = ASN1_GetElement(extensions, i);
    const int32_t parts = Count(extension);
    if (core::impl::X509Tag(extension) != kTagSequence || parts < 2 || parts > 3) return false;
    ASN1* id = ASN1_GetElement(extension, 0);
    std::string oid = core::impl::X509Tag(id) == kTypeOid ? ASN1_ParseOid(id) : std::string();
    if (oid.empty()) return false;
    // Refusing repeats keeps a second basicConstraints or keyUsage from overwriting the first.
    // Unknown extensions are recorded in seen as well, so their repeats fail too.
    for (const std::string& other : seen)
      if (other == oid) return false;
    bool critical = false;
    // The critical flag may be left out and then means false; when present it sits between the
    // identifier and the value, which is the last part in both forms.
    if (parts == 3) {
      ASN1* flag = ASN1_GetElement(extension, 1);
      if (core::impl::X509Tag(flag) != kTypeBoolean || ASN1_GetValueSize(flag) != 1) return false;
      critical = ASN1_GetValuePtr(flag)[0] != 0;
    }
    ASN1* octets = ASN1_GetElement(extension, parts - 1);
    if (core::impl::X509Tag(octets) != kTypeOctetString) return false;
    const uint8_t* bytes = ASN1_GetValuePtr(octets);
    const int32_t length = ASN1_GetValueSize(octets);
    // Decoded for every extension, but the result matters only to the four known ones: an unknown
    // extension may hold bytes that are no single element.
    Value value(bytes, length);
    if (oid == kSubjectAltNameOid) {
      if (value.element == nullptr || core::impl::X509Tag(value.element) != kTagSequence) return false;
      // The names are kept encoded; X509_CompareSubjectName and X509_Dump decode them again when
      // needed.
      x509->alt_names.assign(bytes, bytes + length);
    } else if (oid == kBasicConstraintsOid) {
      if (!ReadBasicConstraints(value.element, &x509->constraints)) return false;
    } else if (oid == kKeyUsageOid) {
      if (!ReadKeyUsage(value.element, &x509->constraints)) return false;
    } else if (oid == kExtendedKeyUsageOid) {
      if (!ReadExtendedKeyUsage(value.element, &x509->extended_key_usage)) return false;
      x509->constraints.has_extended_key_usage = true;
    } else if (critical) {
      // Recorded and not treated as a failure, so names and usages stay readable; the chain walk
      // is what refuses such a certificate.
      x509->constraints.unknown_critical = true;
    }
    seen.push_back(std::move(oid));
  }
  return true;
}

}  // namespace

bool core::impl::X509StageExtensions(X509* x509) {
  if (x509->extensions_read) return x509->constraints.readable;
  ASN1* tbs = X509TbsCertificate(x509);
  // extensions_read stays false here, so the next call tries again.
  if (tbs == nullptr) return false;
  // The tbsCertificate's last element, when it is the [3] field.
  ASN1* last = ASN1_GetElement(tbs, Count(tbs) - 1);
  x509->constraints = X509Constraints{};
  x509->alt_names.clear();
  x509->extended_key_usage.clear();
  bool readable = true;
  // The version counts from zero, so 2 is version 3, the first with extensions. An older
  // certificate, or one without the [3] field, reads as having none and is still readable.
  if (x509->version >= 2 && last != nullptr && core::impl::X509Tag(last) == kTagExtensions) {
    readable = Count(last) == 1 && ReadExtensions(x509, ASN1_GetElement(last, 0));
  }
  if (!readable) {
    // ReadExtensions may have stored some values before it failed; dropping them keeps a caller
    // from acting on half a certificate.
    x509->constraints = X509Constraints{};
    x509->alt_names.clear();
    x509->extended_key_usage.clear();
  }
  x509->constraints.readable = readable;
  x509->extensions_read = true;
  return readable;
}

bool X509_GetConstraints(X509* x509, X509Constraints* constraints) {
  CHECK_POINTER(constraints);
  std::lock_guard guard(core::impl::ToX509(x509)->mutex);
  core::impl::X509StageExtensions(x509);
  *constraints = x509->constraints;
  return constraints->readable;
}

bool X509_HasExtendedKeyUsage(X509* x509, const char* oid) {
  CHECK_POINTER(oid);
  std::lock_guard guard(core::impl::ToX509(x509)->mutex);
  // A certificate without the extension also answers false, so a caller that accepts its absence
  // must test has_extended_key_usage first, as X509Chain::VerifyX509 does.
  if (!core::impl::X509StageExtensions(x509)) return false;
  for (const std::string& usage : x509->extended_key_usage)
    if (usage == oid || usage == kAnyExtendedKeyUsageOid) return true;
  return false;
}
