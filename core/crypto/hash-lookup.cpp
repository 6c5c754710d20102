// Finding a digest table by name, digest size or object identifier.
#include <strings.h>

#include <unordered_map>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

namespace {

// Resolves a digest table from two constant lists. Names go through a map that ignores letter
// case, built from the first list on first use; digest sizes scan that same list, and object
// identifiers scan the second one. The quiet name lookup does the work for the logging one. A new
// algorithm therefore needs a row in the first list to be found by name or size, and rows in the
// second for its identifiers.
struct NamedInterface {
  const char* name;
  const HashInterface* hash_interface;
};

// The size lookup returns the first row that matches, so a second digest of an existing size would
// be hidden behind the earlier row.
constexpr NamedInterface kHashInterfaceNames[] = {
    {"CRC", &kCRCHashInterface},       {"MD5", &kMD5HashInterface},       {"SHA1", &kSHA1HashInterface},
    {"SHA256", &kSHA256HashInterface}, {"SHA384", &kSHA384HashInterface}, {"SHA512", &kSHA512HashInterface},
};

using NameMap = std::unordered_map<std::string_view, const HashInterface*, core::StringCaseHash, core::StringCaseEqualTo>;

const NameMap& Names() {
  // Built once, even when several threads make the first call. The keys are views of string
  // literals, which outlive the map.
  static const NameMap map = [] {
    NameMap names;
    for (const NamedInterface& entry : kHashInterfaceNames) names.emplace(entry.name, entry.hash_interface);
    return names;
  }();
  return map;
}

struct OidInterface {
  std::string_view oid;
  const HashInterface* hash_interface;
};

// Signature identifiers stand beside plain digest ones and yield just the digest:
// 1.2.840.10045.4.3.2 gives SHA-256, and the signature scheme is lost to the caller.
constexpr OidInterface kHashInterfaceOids[] = {
    {"1.3.14.3.2.3", &kMD5HashInterface},             // md5WithRSA (OIW)
    {"1.2.840.113549.2.5", &kMD5HashInterface},       // md5
    {"1.2.840.113549.1.1.4", &kMD5HashInterface},     // md5WithRSAEncryption
    {"1.3.14.3.2.26", &kSHA1HashInterface},           // sha1
    {"1.3.14.3.2.29", &kSHA1HashInterface},           // sha1WithRSASignature (OIW)
    {"1.2.840.10040.4.3", &kSHA1HashInterface},       // dsa-with-sha1
    {"1.2.840.10045.4.1", &kSHA1HashInterface},       // ecdsa-with-SHA1
    {"1.2.840.113549.1.1.5", &kSHA1HashInterface},    // sha1WithRSAEncryption
    {"2.16.840.1.101.3.4.2.1", &kSHA256HashInterface},  // sha256
    {"1.2.840.113549.1.1.11", &kSHA256HashInterface},   // sha256WithRSAEncryption
    {"1.2.840.10045.4.3.2", &kSHA256HashInterface},     // ecdsa-with-SHA256
    {"2.16.840.1.101.3.4.2.2", &kSHA384HashInterface},  // sha384
    {"1.2.840.113549.1.1.12", &kSHA384HashInterface},   // sha384WithRSAEncryption
    {"1.2.840.10045.4.3.3", &kSHA384HashInterface},     // ecdsa-with-SHA384
    {"2.16.840.1.101.3.4.2.3", &kSHA512HashInterface},  // sha512
    {"1.2.840.113549.1.1.13", &kSHA512HashInterface},   // sha512WithRSAEncryption
    {"1.2.840.10045.4.3.4", &kSHA512HashInterface},     // ecdsa-with-SHA512
    {"1.3.6.1.4.1.11591.14.1", &kCRCHashInterface},     // private-enterprise arc 11591
};

}  // namespace

const HashInterface* core::impl::HashInterfaceFromNameQuiet(std::string_view name) {
  const NameMap& names = Names();
  auto found = names.find(name);
  return found != names.end() ? found->second : nullptr;
}

const HashInterface* Hash_InterfaceFromName(const char* name) {
  // Must come before the call below, which builds a string_view from the pointer and would read
  // through null.
  CHECK_POINTER(name);
  const HashInterface* hash_interface = core::impl::HashInterfaceFromNameQuiet(name);
  if (hash_interface == nullptr) LOG_ERROR("Unsupported hash algorithm %s", name);
  return hash_interface;
}

const HashInterface* Hash_InterfaceFromDigestSize(size_t size) {
  for (const NamedInterface& entry : kHashInterfaceNames)
    if (entry.hash_interface->kDigestSize == size) return entry.hash_interface;
  LOG_ERROR("Unsupported hash digest size %zd", size);
  return nullptr;
}

const HashInterface* Hash_InterfaceFromOid(std::string_view oid) {
  for (const OidInterface& entry : kHashInterfaceOids)
    if (entry.oid == oid) return entry.hash_interface;
  // A view need not end in a null byte, so its length is passed along.
  LOG_ERROR("Unsupported hash algorithm %.*s", int(oid.size()), oid.data());
  return nullptr;
}
