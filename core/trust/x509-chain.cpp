// core::X509Chain: members, the chain walk and the "x5c" loader.
#include "core/trust/x509-chain.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/text/base64.h"
#include "core/trust/cert-store.h"

namespace core {

// State of one walk, shared by all its recursion levels. WalkFrom adds to visited and takes
// nothing out, so a member tried on a failed branch stays used up and the recursion must end.
struct X509Chain::Walk {
  CertStoreInterface* store;
  const X509ChainPolicy* policy;
  std::vector<X509*> visited;
};

namespace {

// Whether `issuer` may sign for a certificate with `below` intermediates
// between it and the leaf.
bool MayIssue(X509* issuer, int below) {
  X509Constraints constraints;
  if (!X509_GetConstraints(issuer, &constraints) || constraints.unknown_critical) return false;
  // X509_GetVersion counts from zero, so 0 means version 1. Such a certificate has no extension to
  // say cA, and being self-signed stands in for it; a version 3 certificate without
  // basicConstraints is not a CA.
  const bool ca = constraints.has_basic_constraints
                      ? constraints.ca
                      : X509_GetVersion(issuer) == 0 && X509_IsSelfSigned(issuer);
  if (!ca) return false;
  if (constraints.has_key_usage && !(constraints.key_usage & (1u << kX509KeyUsageKeyCertSign))) return false;
  // below is 0 for the leaf's direct issuer: a path length of 0 lets a CA sign the leaf, but fails
  // when below is 1.
  return constraints.path_length == kX509PathLengthUnlimited || constraints.path_length >= below;
}

}  // namespace

X509Chain::~X509Chain() { Clear(); }

void X509Chain::Add(ScopedX509* certificate) {
  CHECK_POINTER(certificate);
  Add(certificate->release());
}

void X509Chain::Add(X509* certificate) {
  CHECK_POINTER(certificate);
  // A Link holds two plain pointers, so raw allocator memory needs no constructor; Clear gives it
  // back with MEMORY_FREE.
  Link* link = static_cast<Link*>(MEMORY_ALLOC(sizeof(Link), 0));
  *link = Link{certificate, nullptr};
  if (last_ != nullptr) {
    last_->next = link;
  } else {
    first_ = link;
  }
  last_ = link;
  count_++;
}

// Each next pointer is read before its link is freed. Resetting head, tail and count lets the
// chain be filled again, as X509Chain_Build does; pointers got from First, At or Find are dangling
// afterwards.
void X509Chain::Clear() {
  for (Link* link = first_; link != nullptr;) {
    Link* next = link->next;
    X509_Delete(link->certificate);
    MEMORY_FREE(link);
    link = next;
  }
  first_ = last_ = nullptr;
  count_ = 0;
}

X509* X509Chain::First() const { return first_ != nullptr ? first_->certificate : nullptr; }

X509* X509Chain::At(int index) const {
  Link* link = first_;
  for (int i = 0; link != nullptr && i < index; i++) link = link->next;
  // A negative index skips the loop and would answer the first member without this test.
  return index >= 0 && link != nullptr ? link->certificate : nullptr;
}

X509* X509Chain::Find(const X500& issuer, const BigInt* serial) const {
  for (Link* link = first_; link != nullptr; link = link->next)
    if (X509_CompareByIssuerAndSerialNumber(link->certificate, issuer, serial)) return link->certificate;
  return nullptr;
}

bool X509Chain::VerifyX509(X509* certificate, CertStoreInterface* store) const {
  return VerifyX509(certificate, store, X509ChainPolicy{});
}

bool X509Chain::VerifyX509(X509* certificate, CertStoreInterface* store, const X509ChainPolicy& policy) const {
  CHECK_POINTER(certificate);
  CHECK_POINTER(store);
  // The usage rule binds the leaf alone, so it is checked here and not in WalkFrom, which issuers
  // pass through too. It comes before the store is asked: a directly trusted leaf with the wrong
  // usage still fails.
  if (policy.leaf_extended_key_usage != nullptr) {
    X509Constraints constraints;
    if (!X509_GetConstraints(certificate, &constraints)) return false;
    if (constraints.has_extended_key_usage && !X509_HasExtendedKeyUsage(certificate, policy.leaf_extended_key_usage))
      return false;
  }
  Walk walk{store, &policy, {}};
  return WalkFrom(certificate, &walk, 0);
}

bool X509Chain::WalkFrom(X509* certificate, Walk* walk, int below) const {
  // Validity is tested before trust, so a certificate outside its dates fails even when the store
  // trusts it.
  if (walk->policy->valid_at != 0 && !X509_IsValidAt(certificate, walk->policy->valid_at)) return false;
  bool denied = false;
  if (CertStoreInterface_X509IsTrusted(walk->store, certificate, &denied)) return true;
  // A denial ends the climb here, even if an issuer further up is trusted.
  if (denied || X509_IsSelfSigned(certificate)) return false;
  // A certificate whose extensions cannot be read, or that carries a
  // critical extension this system does not know (RFC 5280 4.2), is
  // climbed from by no walk: the leaf is refused like every issuer.
  X509Constraints constraints;
  if (!X509_GetConstraints(certificate, &constraints) || constraints.unknown_critical) return false;
  for (Link* link = first_; link != nullptr; link = link->next) {
    X509* candidate = link->certificate;
    if (!X509_CompareIssuer(certificate, candidate)) continue;
    if (std::find(walk->visited.begin(), walk->visited.end(), candidate) != walk->visited.end()) return false;
    // Entered before its right to issue is checked, so a member that fails the check counts as
    // visited too.
    walk->visited.push_back(candidate);
    const bool issued =
        candidate == certificate || (MayIssue(candidate, below) && X509_VerifyIssued(candidate, certificate));
    // A false answer moves on to the next member with the same subject, so two CA certificates
    // sharing a name are both tried.
    if (issued && WalkFrom(candidate, walk, below + 1)) return true;
  }
  return false;
}

void X509Chain::Dump() const {
  for (Link* link = first_; link != nullptr; link = link->next) X509_Dump(link->certificate);
}

}  // namespace core

core::X509Chain* X509Chain_Create() {
  void* block = MEMORY_ALLOC(sizeof(core::X509Chain), 0);
  return new (block) core::X509Chain();
}

bool X509Chain_Delete(core::X509Chain** chain) {
  CHECK_POINTER(chain);
  if (*chain != nullptr) {
    (*chain)->~X509Chain();
    MEMORY_FREE(*chain);
    *chain = nullptr;
  }
  return true;
}

bool X509Chain_Build(core::X509Chain* chain, ASN1* node) {
  CHECK_POINTER(chain);
  CHECK_POINTER(node);
  chain->Clear();
  for (int32_t index = 0;; index++) {
    ASN1* element = ASN1_GetElement(node, index);
    int32_t count = 0;
    // A node with no elements ends here at once: the chain is empty and the answer is true.
    if (element == nullptr || !ASN1_GetElementCount(element, &count) || count == 0) return true;
    core::ScopedX509 certificate(X509_Create());
    X509_Build(certificate.get(), element);
    // Building only copies: the certificate must also read as one.
    core::X500 subject;
    if (!X509_GetSubject(certificate.get(), &subject)) {
      // One unreadable certificate drops those already added, so no partial chain is left.
      chain->Clear();
      return false;
    }
    chain->Add(&certificate);
  }
}

bool X509Chain_GetFirst(core::X509Chain* chain, X509** certificate) {
  CHECK_POINTER(chain);
  CHECK_POINTER(certificate);
  *certificate = chain->First();
  return *certificate != nullptr;
}

bool X509Chain_IssuerAndSerialNumberFind(core::X509Chain* chain, const core::X500& issuer, const BigInt* serial,
                                         X509** certificate) {
  CHECK_POINTER(chain);
  CHECK_POINTER(certificate);
  *certificate = chain->Find(issuer, serial);
  return *certificate != nullptr;
}

bool X509Chain_VerifyX509(core::X509Chain* chain, X509* certificate, CertStoreInterface* store) {
  CHECK_POINTER(chain);
  return chain->VerifyX509(certificate, store);
}

bool X509Chain_Dump(core::X509Chain* chain) {
  CHECK_POINTER(chain);
  chain->Dump();
  return true;
}

bool JWS_HeaderX509ChainHandleFromX5C(void* header, core::X509Chain* chain) {
  CHECK_POINTER(header);
  CHECK_POINTER(chain);
  void* list = nullptr;
  if (!Dictionary_GetListByKey(header, "x5c", &list) || list == nullptr) return false;
  void* item = nullptr;
  if (!Dictionary_ItemGetFirst(list, &item)) return false;
  for (; item != nullptr;) {
    const char* text = nullptr;
    int length = 0;
    if (Dictionary_ItemGetType(list, item) != kDictionaryTypeString ||
        !Dictionary_ItemGetBufferPtr(list, item, &text, &length))
      return false;
    const std::vector<uint8_t> der = core::Base64::Decode(std::string_view(text, size_t(length)), false);
    core::ScopedX509 certificate(X509_Create());
    core::X500 subject;
    // The subject is read before the certificate joins the chain, so an entry that decodes from
    // Base64 but is no certificate fails here.
    if (der.empty() || !X509_BuildFromBuffer(certificate.get(), der.data(), int32_t(der.size())) ||
        !X509_GetSubject(certificate.get(), &subject))
      return false;
    chain->Add(&certificate);
    void* next = nullptr;
    if (!Dictionary_ItemGetNext(list, item, &next)) break;
    item = next;
  }
  return true;
}
