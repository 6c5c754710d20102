// PKGFile: installer packages (xar archives) and their signatures. A
// package is authentic when its table of contents (TOC) matches the
// checksum stored in the heap, that checksum is signed by a certificate the
// trust store accepts, and every archived file's data matches its archived
// checksum.
//
// Layout: a big-endian header {"xar!", header size (28 or more), version,
// compressed TOC length, uncompressed TOC length, checksum algorithm (1
// SHA-1)}, the zlib-compressed XML TOC, then the heap; the TOC's offsets
// count from the heap start. The TOC names the checksum ("checksum" with
// "style", "offset", "size"), the signature ("x-signature": a CMS SignedData
// over the checksum bytes, else "signature": a PKCS #1 v1.5 RSA signature
// with a DigestInfo over them) with its certificates in "KeyInfo.X509Data"
// (Base64 DER, the signer first), and nested "file" elements whose "data"
// gives "offset", "length" (archived bytes), "size" and "archived-checksum".
//
// Limits: a TOC of at most 64 MiB either way, inflated to exactly its stated
// length; a signature of at most 1 MiB. Only SHA-1, SHA-256, SHA-384 and
// SHA-512 are accepted (MD5 and CRC are refused), and a checksum must be a
// whole digest. A "data" element without offset, size, length or archived
// checksum fails the package, so no file escapes the check. Integers are C
// literals (decimal, 0x hexadecimal, leading-0 octal).
//
// Messages: ERROR "PKG file checksum type mismatch", "PKG file checksum
// verification failed", "PKG file does not match expected hash [%s] (%s !=
// %s)" (path, expected, actual); the CMS verifier logs its own. Every other
// failure is silent. Any thread; each call opens its own file.
#pragma once

struct CertStoreInterface;
struct Stream;

// Whether the stream (read from 0) starts with a xar header: "xar!", a
// header size of 28 or more and a non-zero version.
bool PKGFile_IsValidStream(Stream* stream);
// False for a directory or a missing file; else PKGFile_IsValidStream.
bool PKGFile_IsValid(const char* path);
// The package verified against the store (see above).
bool PKGFile_Verify(CertStoreInterface* store, const char* path);
bool PKGFile_VerifyData(CertStoreInterface* store, Stream* stream);
