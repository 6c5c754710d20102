// PKCS7: reading a CMS SignedData and verifying its first signer.
#include "core/trust/pkcs7.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

// Decodes a CMS SignedData and checks its first signer against a content digest and a trust store.
// PKCS7_BuildFromBuffer copies the input, decodes it into tree and lets Build and its Read helpers
// store pointers to the nodes verification needs; these are borrowed from tree, so Clear drops
// them together with it. Both verify entries pass through Ready and meet in VerifyContentDigest,
// which finds the signer, checks its chain, then its signature, then the digests the signature
// vouches for. A build must have succeeded first: without one digest stays null and Ready refuses.
struct PKCS7 {
  ClassStruct header;
  std::vector<uint8_t> der;
  // Owned here and deleted in Clear; the other ASN1 pointers of this struct are nodes inside it
  // and must not be deleted on their own.
  ASN1* tree = nullptr;
  int32_t version = 0;
  ASN1* content_info = nullptr;  // encapContentInfo
  ASN1* content = nullptr;       // what eContent [0] holds, or null (detached)
  bool indirect = false;         // content is an SpcIndirectDataContent
  core::X509Chain certificates;
  int32_t signer_version = 0;
  // Null means no signer was read; Ready turns that into a failed verification.
  const HashInterface* digest = nullptr;
  core::X500 issuer;
  // Used together with issuer to find the signer, but only while subject_key_id is null.
  BigInt serial;
  ASN1* subject_key_id = nullptr;  // [0] subjectKeyIdentifier signer, or null
  // Null when the signer has none; the signature then covers the content digest directly. When
  // set, message_digest is set too.
  ASN1* signed_attributes = nullptr;
  ASN1* encrypted_digest = nullptr;
  ASN1* message_digest = nullptr;  // messageDigest attribute value (OCTET STRING)
  ASN1* spc_digest = nullptr;      // the SpcIndirectDataContent image digest (OCTET STRING)

  PKCS7() : header(kPKCS7ClassTag, nullptr) {}
};

namespace {

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagContext0 = 0xa0;
constexpr uint8_t kTagContext1 = 0xa1;
// Context tag 0 in primitive form, since the key identifier is a bare octet string; kTagContext0
// is the constructed form of the same tag number.
constexpr uint8_t kTagSubjectKeyId = 0x80;
constexpr char kSubjectKeyIdentifierOid[] = "2.5.29.14";

// The prefix is joined to the format by literal concatenation, so the format must be a string
// literal.
#define PKCS7_LOG(format, ...) LOG_DEBUG("PKCS7 " format, ##__VA_ARGS__)

PKCS7* Checked(PKCS7* pkcs7) {
  CHECK_CLASS(pkcs7, kPKCS7ClassTag);
  return pkcs7;
}

// Returns the object to its state after creation. It runs before a build, after a failed one and
// before deletion, so a new field that a build sets has to be reset here as well.
void Clear(PKCS7* p) {
  if (p->tree != nullptr) ASN1_Delete(p->tree);
  p->tree = nullptr;
  p->der.clear();
  p->version = p->signer_version = 0;
  p->content_info = p->content = nullptr;
  p->indirect = false;
  p->certificates.Clear();
  p->digest = nullptr;
  p->issuer = core::X500{};
  BigInt_Reset(&p->serial);
  p->subject_key_id = p->signed_attributes = p->encrypted_digest = nullptr;
  p->message_digest = p->spc_digest = nullptr;
}

int32_t Count(ASN1* node) {
  int32_t count = 0;
  ASN1_GetElementCount(node, &count);
  return count;
}

// Accepts null, so a lookup result can be tested for presence and type in one step.
bool Is(ASN1* node, uint8_t tag) { return node != nullptr && ASN1_GetTag(node) == tag; }

// Whether the element is encoded with a definite length in its shortest
// form and its size is exactly header plus value (no end-of-contents).
bool IsMinimalDer(ASN1* node) {
  const int64_t value = ASN1_GetValueSize(node);
  const int64_t header = ASN1_GetValuePtr(node) - ASN1_GetNodePtr(node);
  // The shortest header for the value size: tag and length byte up to 127 bytes, then one more
  // byte for each length octet. A 200-byte value needs 3 (tag, 0x81, 0xc8); the same value written
  // with 0x82 0x00 0xc8 has a header of 4 and is refused.
  const int64_t expected = value < 0x80 ? 2 : value < 0x100 ? 3 : value < 0x10000 ? 4 : value < 0x1000000 ? 5 : 6;
  const uint8_t* bytes = ASN1_GetNodePtr(node);
  // Also refuses tags that continue past the first byte (low five bits all set), which the
  // expected sizes do not allow for, and 0x80, the indefinite length.
  return (bytes[0] & 0x1f) != 0x1f && bytes[1] != 0x80 && header == expected &&
         ASN1_GetNodeSize(node) == header + value;
}

// The single value of the attribute `oid` in the signed attributes; null
// when it is missing, repeated or has other than one value.
ASN1* SingleAttributeValue(ASN1* attributes, const char* oid) {
  ASN1* value = nullptr;
  int found = 0;
  for (int32_t i = 0; i < Count(attributes); ++i) {
    ASN1* attribute = ASN1_GetElement(attributes, i);
    // A malformed attribute met on the way fails the whole lookup, even if its type is not the
    // wanted one.
    if (!Is(attribute, kTagSequence) || Count(attribute) != 2) return nullptr;
    if (ASN1_ParseOid(ASN1_GetElement(attribute, 0)) != oid) continue;
    ASN1* values = ASN1_GetElement(attribute, 1);
    if (!Is(values, kTagSet) || Count(values) != 1) return nullptr;
    value = ASN1_GetElement(values, 0);
    // The loop goes on after a match so that a second attribute of the same type is counted and
    // makes the result null.
    ++found;
  }
  return found == 1 ? value : nullptr;
}

// The signed attributes: DER, one contentType equal to the encapsulated
// content type, one messageDigest OCTET STRING.
bool ReadSignedAttributes(PKCS7* p, ASN1* attributes) {
  if (!IsMinimalDer(attributes)) {
    PKCS7_LOG("Signed attributes are not DER");
    return false;
  }
  ASN1* content_type = SingleAttributeValue(attributes, kContentTypeOid);
  // Read from content_info, so Build has to set that field before it reads the signer.
  const std::string wanted = ASN1_ParseOid(ASN1_GetElement(p->content_info, 0));
  if (!Is(content_type, kTagOid) || ASN1_ParseOid(content_type) != wanted) {
    PKCS7_LOG("Content type attribute missing or different");
    return false;
  }
  ASN1* message_digest = SingleAttributeValue(attributes, kMessageDigestOid);
  if (!Is(message_digest, kTagOctetString)) {
    PKCS7_LOG("Message digest attribute missing or repeated");
    return false;
  }
  // Stored only after all checks have passed, so later code may rely on message_digest whenever
  // signed_attributes is not null.
  p->signed_attributes = attributes;
  p->message_digest = message_digest;
  return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }.
bool ReadIndirectData(PKCS7* p) {
  ASN1* spc = p->content;
  // The content octets are hashed again during verification and compared with the messageDigest
  // attribute, so their encoding has to be definite and minimal.
  if (!Is(spc, kTagSequence) || Count(spc) < 2 || !IsMinimalDer(spc)) return false;
  ASN1* digest_info = ASN1_GetElement(spc, 1);
  if (!Is(digest_info, kTagSequence) || Count(digest_info) < 2) return false;
  ASN1* digest = ASN1_GetElement(digest_info, 1);
  if (!Is(digest, kTagOctetString)) return false;
  p->spc_digest = digest;
  return true;
}

// Walks the SignerInfo by position: version, signer identifier, digest algorithm, optional signed
// attributes, signature algorithm, signature. It fills the fields as it goes, so a failure can
// leave some of them set; the caller's Clear removes them.
bool ReadSignerInfo(PKCS7* p, ASN1* signer) {
  if (!Is(signer, kTagSequence) || !ASN1_ParseInt32(ASN1_GetElement(signer, 0), &p->signer_version)) return false;
  ASN1* sid = ASN1_GetElement(signer, 1);
  if (Is(sid, kTagSequence)) {
    // IssuerAndSerialNumber: both elements must be there.
    ASN1* issuer = ASN1_GetElement(sid, 0);
    ASN1* serial = ASN1_GetElement(sid, 1);
    if (issuer == nullptr || !p->issuer.Build(issuer) || !Is(serial, kTagInteger) ||
        !ASN1_ParseBigInt(serial, &p->serial))
      return false;
  } else if (Is(sid, kTagSubjectKeyId)) {
    p->subject_key_id = sid;
  } else {
    return false;
  }
  const std::string digest_oid = ASN1_ParseOid(ASN1_GetElement(ASN1_GetElement(signer, 2), 0));
  const HashInterface* digest = digest_oid.empty() ? nullptr : Hash_InterfaceFromOid(digest_oid);
  // MD5 and CRC are turned down even though the hash library has interfaces for them.
  if (digest == nullptr || digest == &kMD5HashInterface || digest == &kCRCHashInterface) {
    PKCS7_LOG("Unsupported signer digest algorithm (%s)", digest_oid.c_str());
    return false;
  }
  p->digest = digest;
  // From here positions shift with the optional attributes: with them the algorithm is element 4
  // and the signature element 5, without them 3 and 4.
  int32_t next = 3;
  if (Is(ASN1_GetElement(signer, next), kTagContext0)) {
    if (!ReadSignedAttributes(p, ASN1_GetElement(signer, next))) return false;
    ++next;
  }
  ++next;  // digest encryption algorithm: the signer's key decides
  ASN1* encrypted = ASN1_GetElement(signer, next);
  if (!Is(encrypted, kTagOctetString)) return false;
  p->encrypted_digest = encrypted;
  return true;
}

// Descends from ContentInfo through its explicit [0] tag to the SignedData and records the parts.
// The encapsulated content comes before the signer because ReadSignedAttributes compares with its
// type.
bool Build(PKCS7* p) {
  ASN1* content_info = ASN1_GetElement(p->tree, 0);
  if (!Is(content_info, kTagSequence) || ASN1_ParseOid(ASN1_GetElement(content_info, 0)) != kSignedDataOid) {
    PKCS7_LOG("No signed data");
    return false;
  }
  ASN1* explicit_tag = ASN1_GetElement(content_info, 1);
  ASN1* signed_data = Is(explicit_tag, kTagContext0) ? ASN1_GetElement(explicit_tag, 0) : nullptr;
  if (!Is(signed_data, kTagSequence) || !ASN1_ParseInt32(ASN1_GetElement(signed_data, 0), &p->version))
    return false;
  // Element 1, the set of digest algorithms, is passed over; the signer names its own.
  ASN1* encapsulated = ASN1_GetElement(signed_data, 2);
  if (!Is(encapsulated, kTagSequence) || !Is(ASN1_GetElement(encapsulated, 0), kTagOid)) return false;
  p->content_info = encapsulated;
  ASN1* econtent = ASN1_GetElement(encapsulated, 1);
  // No eContent means a detached signature: content stays null and the caller supplies what was
  // signed.
  if (econtent != nullptr) {
    if (!Is(econtent, kTagContext0)) return false;
    p->content = ASN1_GetElement(econtent, 0);
  }
  p->indirect = ASN1_ParseOid(ASN1_GetElement(encapsulated, 0)) == kSpcIndirectDataContextOid;
  if (p->indirect && !ReadIndirectData(p)) {
    PKCS7_LOG("Malformed indirect data content");
    return false;
  }
  // Certificates [0] and revocation lists [1] are both optional, so next moves on only past those
  // present. Revocation lists are skipped unread, and signerInfos is element 3, 4 or 5.
  int32_t next = 3;
  if (Is(ASN1_GetElement(signed_data, next), kTagContext0)) {
    if (!X509Chain_Build(&p->certificates, ASN1_GetElement(signed_data, next))) return false;
    ++next;
  }
  if (Is(ASN1_GetElement(signed_data, next), kTagContext1)) ++next;
  ASN1* signer_infos = ASN1_GetElement(signed_data, next);
  if (!Is(signer_infos, kTagSet)) return false;
  // An empty signerInfos set builds; verification then finds no signer.
  if (Count(signer_infos) == 0) return true;
  if (!ReadSignerInfo(p, ASN1_GetElement(signer_infos, 0))) {
    p->digest = nullptr;
    return false;
  }
  return true;
}

// The value of a certificate's subjectKeyIdentifier extension, or empty.
std::string SubjectKeyIdentifier(X509* certificate) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  X509_GetASN1(certificate, &bytes, &length);
  std::string result;
  ASN1* root = ASN1_Create();
  if (length > 0 && ASN1_Decode(root, bytes, length)) {
    // The first element of the certificate is its to-be-signed part; the extensions sit in there
    // under the explicit tag [3], 0xa3.
    ASN1* tbs = ASN1_GetElement(ASN1_GetElement(root, 0), 0);
    for (int32_t i = 0; i < Count(tbs); ++i) {
      ASN1* extensions_tag = ASN1_GetElement(tbs, i);
      if (!Is(extensions_tag, 0xa3)) continue;
      ASN1* extensions = ASN1_GetElement(extensions_tag, 0);
      for (int32_t e = 0; e < Count(extensions); ++e) {
        ASN1* extension = ASN1_GetElement(extensions, e);
        if (ASN1_ParseOid(ASN1_GetElement(extension, 0)) != kSubjectKeyIdentifierOid) continue;
        // The value is the last element because an optional critical flag may stand before it:
        // index 1 of two, or index 2 of three. It is an OCTET STRING wrapping another, and the
        // inner one holds the identifier.
        ASN1* inner = ASN1_GetElement(ASN1_GetElement(extension, Count(extension) - 1), 0);
        if (Is(inner, kTagOctetString))
          result.assign(reinterpret_cast<const char*>(ASN1_GetValuePtr(inner)), size_t(ASN1_GetValueSize(inner)));
      }
    }
  }
  // The result is a copy of the bytes, so it outlives this temporary tree.
  ASN1_Delete(root);
  return result;
}

// Looks among the embedded certificates by the kind of identifier the signer used; the pointer
// returned is not the caller's to free.
X509* FindSigner(PKCS7* p) {
  if (p->subject_key_id == nullptr) return p->certificates.Find(p->issuer, &p->serial);
  const std::string wanted(reinterpret_cast<const char*>(ASN1_GetValuePtr(p->subject_key_id)),
                           size_t(ASN1_GetValueSize(p->subject_key_id)));
  for (int i = 0; i < p->certificates.Count(); ++i) {
    X509* certificate = p->certificates.At(i);
    // An empty identifier must not match, because a certificate without the extension also yields
    // an empty string.
    if (!wanted.empty() && SubjectKeyIdentifier(certificate) == wanted) return certificate;
  }
  return nullptr;
}

bool EqualsDigest(ASN1* octets, const uint8_t* digest, size_t size) {
  // The size is compared first, which keeps memcmp within the octets.
  return size_t(ASN1_GetValueSize(octets)) == size && std::memcmp(ASN1_GetValuePtr(octets), digest, size) == 0;
}

bool VerifySignatureOver(PKCS7* p, X509* signer, const uint8_t* digest, size_t size) {
  if (X509_VerifyDigest(signer, digest, int32_t(size), ASN1_GetValuePtr(p->encrypted_digest),
                        ASN1_GetValueSize(p->encrypted_digest), kCryptAsymmetricFormatDigestInfo, false))
    return true;
  PKCS7_LOG("Encrypted digest verification failed");
  PKCS7_LOG("Failed to verify signature");
  return false;
}

// The checks shared by both entries; `content_digest` has the signer's
// digest size.
bool VerifyContentDigest(PKCS7* p, CertStoreInterface* store, const uint8_t* content_digest) {
  const size_t size = p->digest->kDigestSize;
  X509* signer = FindSigner(p);
  if (signer == nullptr) {
    PKCS7_LOG("Signer info certificate not found in chain");
    return false;
  }
  core::X509ChainPolicy policy;
  // The signer's certificate is held to code signing; the chain is checked before its key is used
  // on the signature.
  policy.leaf_extended_key_usage = kX509CodeSigningOid;
  if (!p->certificates.VerifyX509(signer, store, policy)) {
    PKCS7_LOG("Unable to verify certificate chain");
    p->certificates.Dump();
    return false;
  }
  if (p->signed_attributes == nullptr) {
    // Content of any type but data must be signed with attributes (RFC 5652
    // 5.3), Authenticode's indirect data among them.
    if (ASN1_ParseOid(ASN1_GetElement(p->content_info, 0)) != kDataOid) {
      PKCS7_LOG("Content type other than data without signed attributes");
      return false;
    }
    return VerifySignatureOver(p, signer, content_digest, size);
  }
  // The signature covers the signed attributes re-tagged as a SET.
  std::vector<uint8_t> signed_bytes(ASN1_GetNodePtr(p->signed_attributes),
                                    ASN1_GetNodePtr(p->signed_attributes) + ASN1_GetNodeSize(p->signed_attributes));
  // In the SignerInfo the attributes carry tag 0xa0, but the signer hashed them with 0x31. Just
  // this byte differs, and it is changed in a copy so that the tree keeps its own tag.
  signed_bytes[0] = kTagSet;
  uint8_t attributes_digest[HASH_MAXSIZE] = {};
  if (!Hash_QuickDigest(p->digest, signed_bytes.data(), signed_bytes.size(), attributes_digest,
                        sizeof attributes_digest)) {
    PKCS7_LOG("Content hash generate failed");
    return false;
  }
  // Once this passes, the attributes are vouched for, and what remains is to tie the messageDigest
  // among them to the content.
  if (!VerifySignatureOver(p, signer, attributes_digest, size)) return false;
  // What the messageDigest attribute must equal: the content digest, or for
  // indirect data the digest of the SpcIndirectDataContent's content octets.
  uint8_t expected[HASH_MAXSIZE] = {};
  // Indirect data needs two links: the caller's image digest must equal the one inside the
  // content, and the hash of that content must equal messageDigest. Without the first, a valid
  // signature would say nothing about this image.
  if (p->indirect) {
    if (!EqualsDigest(p->spc_digest, content_digest, size)) {
      PKCS7_LOG("Image digest does not match the signed one");
      return false;
    }
    if (!Hash_QuickDigest(p->digest, ASN1_GetValuePtr(p->content), size_t(ASN1_GetValueSize(p->content)), expected,
                          sizeof expected)) {
      PKCS7_LOG("Content hash generate failed");
      return false;
    }
  } else {
    std::memcpy(expected, content_digest, size);
  }
  if (size_t(ASN1_GetValueSize(p->message_digest)) != size) {
    PKCS7_LOG("Digest size doesn't match content hash size (%d:%d)", int(size), int(ASN1_GetValueSize(p->message_digest)));
    return false;
  }
  if (!EqualsDigest(p->message_digest, expected, size)) {
    PKCS7_LOG("Verification failed");
    return false;
  }
  return true;
}

// Run by both verify entries before anything else, since VerifyContentDigest uses digest and
// encrypted_digest without testing them for null.
bool Ready(PKCS7* p) {
  if (p->digest == nullptr) {
    PKCS7_LOG("Missing signer info hash type");
    return false;
  }
  if (p->encrypted_digest == nullptr || ASN1_GetValueSize(p->encrypted_digest) == 0) {
    PKCS7_LOG("Missing encrypted digest");
    return false;
  }
  return true;
}

}  // namespace

PKCS7* PKCS7_Create() { return new PKCS7(); }

void PKCS7_Delete(PKCS7** pkcs7) {
  CHECK_POINTER(pkcs7);
  if (*pkcs7 == nullptr) return;
  Clear(Checked(*pkcs7));
  delete *pkcs7;
  *pkcs7 = nullptr;
}

bool PKCS7_BuildFromBuffer(PKCS7* pkcs7, const uint8_t* bytes, int32_t length) {
  PKCS7* p = Checked(pkcs7);
  // The earlier content goes first, so a refused input leaves an empty object and not the previous
  // signature.
  Clear(p);
  if (bytes == nullptr || length <= 0) return false;
  p->der.assign(bytes, bytes + length);
  p->tree = ASN1_Create();
  if (!ASN1_Decode(p->tree, p->der.data(), length) || !Build(p)) {
    // Build may have stored nodes before it failed; clearing drops them along with the tree.
    Clear(p);
    return false;
  }
  return true;
}

const HashInterface* PKCS7_GetSignerInfoHashInterface(PKCS7* pkcs7) { return Checked(pkcs7)->digest; }

bool PKCS7_HasIndirectDataContent(PKCS7* pkcs7) { return Checked(pkcs7)->indirect; }

int PKCS7_GetCertificateCount(PKCS7* pkcs7) { return Checked(pkcs7)->certificates.Count(); }

bool PKCS7_Verify(PKCS7* pkcs7, CertStoreInterface* store, const uint8_t* content, int32_t length) {
  PKCS7* p = Checked(pkcs7);
  if (!Ready(p)) return false;
  // Empty content is allowed, but its pointer must still not be null.
  if (content == nullptr || length < 0) return false;
  uint8_t digest[HASH_MAXSIZE] = {};
  if (!Hash_QuickDigest(p->digest, content, size_t(length), digest, sizeof digest)) {
    PKCS7_LOG("Content hash generate failed");
    return false;
  }
  return VerifyContentDigest(p, store, digest);
}

bool PKCS7_VerifyDigest(PKCS7* pkcs7, CertStoreInterface* store, const uint8_t* digest, int32_t length) {
  PKCS7* p = Checked(pkcs7);
  if (!Ready(p)) return false;
  // A longer buffer passes and a shorter one does not: with SHA-256, 64 bytes are accepted and the
  // first 32 count, while 20 are refused.
  if (digest == nullptr || length < 0 || size_t(length) < p->digest->kDigestSize) {
    PKCS7_LOG("Digest size doesn't match content hash size (%d:%d)", int(p->digest->kDigestSize), int(length));
    return false;
  }
  return VerifyContentDigest(p, store, digest);
}
