// core::X509Chain: the certificates that came with a signature (a JWS "x5c"
// list, the certificates of a CMS SignedData, a TLS peer's chain, one
// certificate file) and the walk that decides whether one of them is
// trusted by a store, directly or through issuers found in the same chain.
//
// Walk (certificate C, store S):
//   1. S trusts C: true. S denies C, or C is self-signed: false. C's
//      extensions are unreadable, or one is critical and not read by the
//      walk (RFC 5280 4.2; the leaf included): false.
//   2. Each member M whose subject equals C's issuer, in order, is entered
//      once per walk (a member met again ends that level: loops are cut);
//      when M may issue (below) and M's key verifies C's signature
//      (X509_VerifyIssued), the walk goes on from M; its true is the answer.
// M may issue when its extensions are readable (none repeated), it is a CA
// (basicConstraints cA, or a version 1 self-signed certificate), its
// keyUsage, when present, has keyCertSign, its pathLenConstraint is not
// below the number of intermediates between it and the leaf, and it carries
// no critical extension the walk does not read. The store's own answer is
// not bound by these rules: a store may trust any certificate it holds.
// A policy adds a validity time for every certificate of the path and an
// extendedKeyUsage the leaf must list.
//
// A chain is used by one thread at a time; the stores it asks may be shared.
#pragma once

#include <cstdint>

#include "core/trust/x509.h"

struct ASN1;
struct BigInt;
struct CertStoreInterface;

namespace core {

struct X509ChainPolicy {
  // Seconds since 1970 every certificate of the path must be valid at; 0:
  // validity is not checked.
  double valid_at = 0;
  // Dotted OID the leaf's extendedKeyUsage must list (or anyExtendedKeyUsage);
  // a leaf without the extension passes. Null: not checked.
  const char* leaf_extended_key_usage = nullptr;
};

class X509Chain {
 public:
  X509Chain() = default;
  ~X509Chain();
  X509Chain(const X509Chain&) = delete;
  X509Chain& operator=(const X509Chain&) = delete;

  // Appends; the chain takes ownership and empties the holder.
  void Add(ScopedX509* certificate);
  // Appends a certificate the caller hands over.
  void Add(X509* certificate);
  // Deletes every member.
  void Clear();
  // The first member (the signer wherever a chain is built from a
  // signature), or null.
  X509* First() const;
  // The index-th member, or null.
  X509* At(int index) const;
  int Count() const { return count_; }
  // The first member whose issuer and serial number match, or null.
  X509* Find(const X500& issuer, const BigInt* serial) const;
  // The walk with the default rules; `certificate` need not be a member.
  bool VerifyX509(X509* certificate, CertStoreInterface* store) const;
  bool VerifyX509(X509* certificate, CertStoreInterface* store, const X509ChainPolicy& policy) const;
  // X509_Dump of every member in order.
  void Dump() const;

 private:
  struct Link {
    X509* certificate;
    Link* next;
  };
  struct Walk;
  bool WalkFrom(X509* certificate, Walk* walk, int intermediates) const;

  Link* first_ = nullptr;
  Link* last_ = nullptr;
  int count_ = 0;
};

}  // namespace core

// C-style front over core::X509Chain (allocated through the core allocator).
core::X509Chain* X509Chain_Create();
// Deletes every member and the chain and clears the pointer (a null chain
// is accepted); true.
bool X509Chain_Delete(core::X509Chain** chain);
// Replaces the members with the certificates of a SET OF Certificate node:
// elements in order until one without sub-elements. A certificate that does
// not build empties the chain and answers false.
bool X509Chain_Build(core::X509Chain* chain, ASN1* node);
// False (and null) for an empty chain.
bool X509Chain_GetFirst(core::X509Chain* chain, X509** certificate);
bool X509Chain_IssuerAndSerialNumberFind(core::X509Chain* chain, const core::X500& issuer, const BigInt* serial,
                                         X509** certificate);
bool X509Chain_VerifyX509(core::X509Chain* chain, X509* certificate, CertStoreInterface* store);
bool X509Chain_Dump(core::X509Chain* chain);

// Appends every certificate of a JWS protected header's "x5c" list (each a
// string of strict standard Base64 of one DER certificate) to the chain.
// False when there is no list, it is empty, or a member is no string, does
// not decode or does not build; members appended before stay (the caller
// owns the chain).
bool JWS_HeaderX509ChainHandleFromX5C(void* header, core::X509Chain* chain);
