// MachOFile: Mach-O images (thin 32- or 64-bit, or universal) and their
// embedded code signature: the CMS signature in the signature blob must come
// from a signer the trust store accepts and cover the digest of a
// CodeDirectory whose page hashes match the image. Special slots (Info.plist,
// requirements, resources, entitlements) are not examined.
//
// Rules beyond the published layout: every slice of a universal file must
// verify (a universal file inside a universal file never does); each
// CodeDirectory is hashed on its own; its code slots must cover codeLimit,
// codeLimit must reach the signature (so no unsigned code lies before it),
// hashSize must be the digest size of hashType (1 SHA-1, 2 SHA-256, 3
// SHA-256 truncated to 20 bytes is refused) and the page size 2^12..2^16.
// Signatures are limited to 1 MiB; pages are read one at a time. The only
// messages are the two WARNING lines of a failed CodeDirectory ("MachO
// verification failed, code directory hash failure", "MachO verification
// failed, code page hash does not match %d") and the CMS verifier's. Any
// thread; nothing here is fatal for malformed files.
#pragma once

struct CertStoreInterface;
struct Stream;

// Whether the stream (read from 0) starts with a thin Mach-O header or a
// universal header whose first slice does.
bool MachOFile_IsValidStream(Stream* stream);
// False for a directory or a missing file; else MachOFile_IsValidStream.
bool MachOFile_IsValid(const char* path);
// Whether the (first) image carries a CMS signature blob of non-zero size.
bool MachOFile_HasCertificate(const char* path);
bool MachOFile_Verify(CertStoreInterface* store, const char* path);
bool MachOFile_VerifyData(CertStoreInterface* store, Stream* stream);
