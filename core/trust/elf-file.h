// ELFFile: ELF images (32- and 64-bit, either byte order) read without
// loading them: their header, named sections (".datastore", ".skinstore",
// ".version.json") and their appended code signature.
//
// Signature layout (the one the kernel uses for modules): the signed image,
// then a DER CMS SignedData, then a 12-byte record {algorithm, hash, id type
// (2: PKCS #7), signer length, key id length, 3 padding bytes, big-endian
// signature length}, then the text "~Module signature appended~\n". The CMS
// is detached over identity data, carries its certificate chain, and signs
// with SHA-256 or stronger the digest of every byte before it, where the
// contents of a ".datastore" section that lies outside every loaded segment
// count as zeros (its header is covered), so a data store can be written into
// a signed file. scripts/sign-elf.py makes such signatures.
//
// Section look-ups walk the e_shnum section headers only; a section of 2^32
// bytes or more, a section-name table above 16 MiB and a signature above
// 1 MiB are refused. Nothing is logged here except by the CMS verifier; no
// failure is fatal. Any thread; each call opens its own file.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct Stream;

// False for a directory or a missing file; else whether it starts with a
// valid ELF header.
bool ELFFile_IsValid(const char* path);
// Whether the stream starts with a valid ELF header (it is read from 0).
bool ELFFile_IsValidStream(Stream* stream);
// The named section's file offset and size (looked up ignoring letter case);
// false and zeros when it is missing, empty or lies outside the file.
bool ELFFile_GetSectionOffset(Stream* stream, const char* name, int64_t* offset, int64_t* size);
// Section ".datastore" and section ".skinstore".
bool ELFFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* size);
bool ELFFile_GetSkinStoreOffset(Stream* stream, int64_t* offset, int64_t* size);
// Section ".version.json" parsed as a JSON object and merged (overwriting)
// into `dictionary`, which is made case-insensitive first; false when the
// section is missing, empty, above 16 MiB or not JSON (the dictionary is then
// unchanged).
bool ELFFile_GetInfoDictionary(const char* path, void* dictionary);
// Whether the file ends with a PKCS #7 signature record of non-zero length.
bool ELFFile_HasCertificate(const char* path);
// The appended signature verified against the store; false for an unsigned,
// malformed or tampered file, a signer the store does not trust, or a digest
// weaker than SHA-256.
bool ELFFile_Verify(CertStoreInterface* store, const char* path);
bool ELFFile_VerifyData(CertStoreInterface* store, Stream* stream);
