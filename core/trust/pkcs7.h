// PKCS7: a CMS SignedData (RFC 5652) read from DER and verified against a
// trust store. It serves the code signatures of program files: detached
// signatures over a digest the caller computed (Mach-O CodeDirectories, ELF
// images), Authenticode (the content is an SpcIndirectDataContent carrying
// the image digest) and signatures over content the caller presents
// (installer package TOC checksums).
//
// Reading (PKCS7_BuildFromBuffer) takes the root ContentInfo only: its type
// must be signedData. Only the first SignerInfo is used; its signer is found
// among the embedded certificates by issuer and serial number or by
// subjectKeyIdentifier. With signed attributes, exactly one contentType
// (equal to the encapsulated content type) and exactly one messageDigest
// attribute, each with one value, must be present, and the attributes must
// be DER (definite, minimal lengths), because their re-tagged encoding is
// what the signature covers. MD5 digests are refused.
//
// Verification: the signer's certificate must lead through the embedded
// certificates to one the store trusts (a leaf that carries extendedKeyUsage
// must list codeSigning), its key must verify the signature, and the signed
// digest must equal the content's. Without signed attributes the signature
// is over the content digest itself (RFC 5652 5.4), which only content of
// type data may be signed so (5.3): any other type, Authenticode's among
// them, requires signed attributes. Every failure logs one DEBUG line through the
// object's log prefix ("PKCS7").
//
// An object belongs to one thread at a time. Null handles and wrong class
// tags are fatal; malformed input never is.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct HashInterface;
struct PKCS7;

constexpr uint32_t kPKCS7ClassTag = 0x28edb31f;

constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
constexpr char kSpcIndirectDataContextOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";

// A new empty object.
PKCS7* PKCS7_Create();
// Frees the object with its tree, certificates and bytes; clears the pointer
// (null accepted).
void PKCS7_Delete(PKCS7** pkcs7);
// Copies the bytes and reads them (replacing an earlier content). False for
// no bytes, a DER error or a structure that is no usable SignedData.
bool PKCS7_BuildFromBuffer(PKCS7* pkcs7, const uint8_t* bytes, int32_t length);
// The signer's digest algorithm, or null (nothing built, no signer).
const HashInterface* PKCS7_GetSignerInfoHashInterface(PKCS7* pkcs7);
// Whether the content is an Authenticode SpcIndirectDataContent.
bool PKCS7_HasIndirectDataContent(PKCS7* pkcs7);
// Number of embedded certificates.
int PKCS7_GetCertificateCount(PKCS7* pkcs7);

// Verifies a signature over `content` (digested here with the signer's
// algorithm).
bool PKCS7_Verify(PKCS7* pkcs7, CertStoreInterface* store, const uint8_t* content, int32_t length);
// Verifies a signature whose content digest the caller computed with the
// signer's algorithm; `length` may exceed the digest size (a zero-padded
// buffer): the first digest-size bytes count. Authenticode: the digest is
// the image digest, compared with the one the SpcIndirectDataContent holds.
bool PKCS7_VerifyDigest(PKCS7* pkcs7, CertStoreInterface* store, const uint8_t* digest, int32_t length);
