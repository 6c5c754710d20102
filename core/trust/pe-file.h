// PEFile: Windows PE images (PE32 and PE32+) read without loading them:
// recognition, the certificate table (which also holds the data store) and
// Authenticode verification against a trust store.
//
// Authenticode: the image digest covers the headers up to SizeOfHeaders
// (leaving out CheckSum and the certificate directory entry), the sections
// in file order and any bytes between the last section and the certificate
// table; the table must follow the sections and end the file, so nothing
// unsigned can hide after it. The headers need at least five data
// directories; the section table is read from its real place (after
// SizeOfOptionalHeader bytes), at most 96 sections that must not overlap.
// The CMS signature is limited to 1 MiB. Nothing is logged here except by
// the CMS verifier; no failure is fatal. Any thread.
#pragma once

#include <cstdint>

struct CertStoreInterface;
struct Stream;

// Whether the stream (read from 0) holds a DOS header and PE32 or PE32+ NT
// headers.
bool PEFile_IsValidStream(Stream* stream);
// False for a directory or a missing file; else PEFile_IsValidStream.
bool PEFile_IsValid(const char* path);
// The certificate directory entry (file offset, size); false and zeros when
// the size is 0 or the stream holds no PE headers.
bool PEFile_GetDataStoreOffset(Stream* stream, int64_t* offset, int64_t* size);
// Whether the certificate table holds a WIN_CERTIFICATE of more than 10
// bytes that can be read.
bool PEFile_HasCertificate(const char* path);
// The Authenticode signature verified against the store.
bool PEFile_Verify(CertStoreInterface* store, const char* path);
bool PEFile_VerifyData(CertStoreInterface* store, Stream* stream);
