// Names: core::X500, the host-name match (RFC 6125) and the dump.
#include <libpsl.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/text/base64.h"
#include "core/text/str.h"
#include "core/trust/x509-internal.h"
#include "core/trust/x509.h"

namespace {

constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagSequence = 0x30;
// Context-specific primitive tags of a GeneralName: 0x80 plus 2 for dNSName and plus 7 for
// iPAddress.
constexpr uint8_t kTagDnsName = 0x82;
constexpr uint8_t kTagIpAddress = 0x87;
constexpr size_t kMaxHostLength = 253;

int32_t Count(ASN1* node) {
  int32_t count = 0;
  ASN1_GetElementCount(node, &count);
  return count;
}

// Folds ASCII only and ignores the locale, so host names compare the same everywhere.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Printable ASCII without NUL, 1 to 253 characters.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostLength) return false;
  // Bytes from 0x80 up are refused whether char is signed, where they are negative, or unsigned,
  // where they exceed 0x7f.
  for (char c : name)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// ---- IP address texts ----

std::optional<std::string> ParseIPv4(std::string_view text) {
  std::string bytes;
  size_t at = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      at++;
    }
    size_t digits = 0;
    int value = 0;
    // Up to four digits are taken so that a fourth is seen and refused below; value cannot pass
    // 9999.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + (text[at++] - '0');
      digits++;
    }
    // A leading zero is refused, because some parsers read 010 as octal 8 and others as 10. A lone
    // 0 is fine.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at - digits] == '0')) return std::nullopt;
    bytes.push_back(char(value));
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

std::optional<std::string> ParseIPv6(std::string_view text) {
  // Words are collected in the order written, and gap remembers how many came before the double
  // colon; the zeros are filled in at the end.
  uint16_t words[8] = {};
  int count = 0;
  int gap = -1;  // index of "::"
  size_t at = 0;
  if (text.starts_with("::")) {
    gap = 0;
    at = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (at < text.size()) {
    if (count == 8) return std::nullopt;
    // A trailing dotted IPv4 part fills two words.
    const size_t colon = text.find(':', at);
    const std::string_view piece = text.substr(at, colon == std::string_view::npos ? text.npos : colon - at);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      const std::optional<std::string> v4 = ParseIPv4(piece);
      // The dotted part needs two of the eight words, so at most six may come before it.
      if (!v4 || count > 6) return std::nullopt;
      words[count++] = uint16_t(uint8_t((*v4)[0]) << 8 | uint8_t((*v4)[1]));
      words[count++] = uint16_t(uint8_t((*v4)[2]) << 8 | uint8_t((*v4)[3]));
      at = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : piece) {
      const int digit = String_HexDigitValue(c);
      if (digit < 0) return std::nullopt;
      value = uint16_t(value << 4 | digit);
    }
    words[count++] = value;
    at += piece.size();
    if (at == text.size()) break;
    at++;  // the colon
    // A second colon right here marks the gap. Only one is allowed, since two would leave the
    // number of zeros in each undefined.
    if (at < text.size() && text[at] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = count;
      at++;
    } else if (at == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  // Without a gap all eight words must be written; with one at most seven, so the double colon
  // stands for at least one zero word.
  if (gap < 0 ? count != 8 : count > 7) return std::nullopt;
  std::string bytes(16, '\0');
  const int tail = gap < 0 ? 0 : count - gap;
  for (int i = 0; i < count; i++) {
    // Words after the gap are moved to the end. In fe80::1 count is 2, gap 1 and tail 1, so word 0
    // stays in slot 0 and word 1 goes to slot 7, the last two bytes.
    const int slot = gap >= 0 && i >= gap ? 8 - tail + (i - gap) : i;
    bytes[size_t(2 * slot)] = char(words[i] >> 8);
    bytes[size_t(2 * slot + 1)] = char(words[i] & 0xff);
  }
  return bytes;
}

// The address bytes when the host is an IP address text.
std::optional<std::string> ParseIpHost(std::string_view host) {
  // Brackets, as used around IPv6 hosts in URLs, are removed first; inside them only IPv6 is
  // accepted.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return ParseIPv6(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string_view::npos) return ParseIPv6(host);
  return ParseIPv4(host);
}

// ---- DNS names ----

const psl_ctx_t* PublicSuffixes() {
  // Kept for the life of the process (no work at static destruction).
  static const psl_ctx_t* const context = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return context;
}

// Whether `domain` (lower case) is a public suffix; unknown top-level
// labels count as suffixes.
bool IsPublicSuffix(const std::string& domain) {
  const psl_ctx_t* context = PublicSuffixes();
  // With no list loaded, only a single label counts as a suffix.
  if (context == nullptr) return domain.find('.') == std::string::npos;
  return psl_is_public_suffix(context, domain.c_str()) != 0;
}

bool ValidLabels(std::string_view name) {
  // front and back need a non-empty name, which MatchDnsName ensures by calling IsPlainName first.
  if (name.front() == '.' || name.back() == '.') return false;
  return name.find("..") == std::string_view::npos;
}

bool MatchDnsName(std::string_view pattern, std::string_view host) {
  if (!IsPlainName(pattern) || !ValidLabels(pattern)) return false;
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return EqualIgnoringCase(pattern, host);
  // Only "*." followed by at least two labels, no other star.
  if (star != 0 || !pattern.starts_with("*.") || pattern.find('*', 1) != std::string_view::npos) return false;
  const std::string_view suffix = pattern.substr(2);
  if (suffix.find('.') == std::string_view::npos) return false;
  std::string lower_suffix;
  for (char c : suffix) lower_suffix.push_back(Lower(c));
  // The star may not cover a whole registry: *.co.uk is refused because co.uk is a public suffix.
  // The list is asked in lower case.
  if (IsPublicSuffix(lower_suffix)) return false;
  const size_t dot = host.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return EqualIgnoringCase(host.substr(dot + 1), suffix);
}

}  // namespace

bool core::X500::Build(ASN1* name) {
  CHECK_POINTER(name);
  if (core::impl::X509Tag(name) != kTagSequence) return false;
  for (int32_t i = 0; i < Count(name); i++) {
    ASN1* rdn = ASN1_GetElement(name, i);
    if (core::impl::X509Tag(rdn) != kTagSet) continue;
    // Only the first attribute of each set is read.
    ASN1* attribute = ASN1_GetElement(rdn, 0);
    const std::string oid = ASN1_ParseOid(ASN1_GetElement(attribute, 0));
    std::string* target = oid == "2.5.4.10"   ? &organization
                          : oid == "2.5.4.11" ? &organizational_unit
                          : oid == "2.5.4.3"  ? &common_name
                                              : nullptr;
    // A later attribute of the same type overwrites an earlier one, so the last common name in the
    // sequence wins.
    if (target != nullptr) *target = ASN1_ParseString(ASN1_GetElement(attribute, 1));
  }
  return !Empty();
}

bool core::X500::Empty() const { return organization.empty() && organizational_unit.empty() && common_name.empty(); }

bool X509_CompareSubjectName(X509* x509, const char* host_text) {
  CHECK_POINTER(host_text);
  std::lock_guard guard(core::impl::ToX509(x509)->mutex);
  const std::string_view host(host_text);
  // A star in the host is refused; otherwise the host could equal a pattern's text.
  if (!IsPlainName(host) || host.find('*') != std::string_view::npos) return false;
  core::impl::X509StageSubject(x509);
  // Unreadable extensions refuse every host, so a broken name list cannot lead to the common name
  // fallback.
  if (!core::impl::X509StageExtensions(x509)) return false;
  // Decides which entries can match: an address is compared only with iPAddress entries, any other
  // host only with dNSName entries.
  const std::optional<std::string> address = ParseIpHost(host);
  bool has_dns = false, has_ip = false;
  if (!x509->alt_names.empty()) {
    ASN1* root = ASN1_Create();
    bool matched = false;
    if (ASN1_Decode(root, x509->alt_names.data(), int32_t(x509->alt_names.size()))) {
      ASN1* names = ASN1_GetElement(root, 0);
      for (int32_t i = 0; i < Count(names) && !matched; i++) {
        ASN1* name = ASN1_GetElement(names, i);
        const std::string_view value(reinterpret_cast<const char*>(ASN1_GetValuePtr(name)),
                                     size_t(ASN1_GetValueSize(name)));
        if (core::impl::X509Tag(name) == kTagDnsName) {
          has_dns = true;
          matched = !address && MatchDnsName(value, host);
        } else if (core::impl::X509Tag(name) == kTagIpAddress) {
          has_ip = true;
          matched = address && value == *address;
        }
      }
    }
    ASN1_Delete(root);
    if (matched) return true;
  }
  // The common name counts only when the certificate lists no DNS or IP name and the host is no
  // address. Alternative names of other kinds, such as e-mail, do not block it.
  if (has_dns || has_ip || address) return false;
  const std::string& common_name = x509->subject.common_name;
  // Wildcards are not honoured in the common name; it must equal the whole host, ignoring case.
  return IsPlainName(common_name) && common_name.find('*') == std::string::npos &&
         EqualIgnoringCase(common_name, host);
}

bool X509_Dump(X509* x509) {
  core::impl::ToX509(x509);
  core::X500 subject, issuer;
  X509_GetSubject(x509, &subject);
  X509_GetIssuer(x509, &issuer);
  if (!subject.common_name.empty()) X509_Log(x509, "Common Name - %s", subject.common_name.c_str());
  if (!issuer.common_name.empty()) X509_Log(x509, "Issued - %s", issuer.common_name.c_str());
  std::vector<uint8_t> alt_names;
  {
    // The names are copied under the mutex and then decoded and logged from the copy, after the
    // lock is released.
    std::lock_guard guard(x509->mutex);
    if (core::impl::X509StageExtensions(x509)) alt_names = x509->alt_names;
  }
  if (!alt_names.empty()) {
    ASN1* root = ASN1_Create();
    if (ASN1_Decode(root, alt_names.data(), int32_t(alt_names.size()))) {
      ASN1* names = ASN1_GetElement(root, 0);
      for (int32_t i = 0; i < Count(names); i++) {
        ASN1* name = ASN1_GetElement(names, i);
        if (core::impl::X509Tag(name) != kTagDnsName) continue;
        // The node's bytes have no terminator, so a temporary string supplies one and lives until
        // the call returns. At most 239 characters are printed, fewer if the name contains a NUL.
        X509_Log(x509, "Alt Name - %.239s",
                 std::string(reinterpret_cast<const char*>(ASN1_GetValuePtr(name)), size_t(ASN1_GetValueSize(name)))
                     .c_str());
      }
    }
    ASN1_Delete(root);
  }
  if (!subject.organization.empty()) X509_Log(x509, "Organization - %s", subject.organization.c_str());
  if (!subject.organizational_unit.empty())
    X509_Log(x509, "Organization Unit - %s", subject.organizational_unit.c_str());
  BigInt serial;
  X509_GetSerialNumber(x509, &serial);
  X509_Log(x509, "Serial Number - %s", BigInt_ExportHex(&serial).c_str());
  for (const HashInterface* digest : {&kSHA1HashInterface, &kSHA256HashInterface}) {
    // Sized for the largest digest; only the first kDigestSize bytes are printed, 20 for SHA-1 and
    // 32 for SHA-256.
    uint8_t value[HASH_MAXSIZE] = {};
    X509_Thumbprint(x509, digest, value, sizeof value);
    X509_Log(x509, "%s Thumbprint - %s", digest->kName,
             String_ConvertToHex(value, digest->kDigestSize, true).c_str());
    X509_Log(x509, "%s Base64 Thumbprint - %s", digest->kName,
             core::Base64::Encode({value, digest->kDigestSize}, SIZE_MAX).c_str());
  }
  return true;
}
