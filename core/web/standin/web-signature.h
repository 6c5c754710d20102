// Seam for signed JSON documents in the document loader, until the JSON Web
// Signature code is part of the core: a compact signature's payload is read
// without checking it, and nothing verifies.
#pragma once

#include <string_view>

struct CertStore;

// Reads the compact JSON Web Signature `text` ("header.payload.signature",
// base64url) and loads its payload as JSON into the Dictionary `target`.
// With `verify` the signature would be checked against `store`; no check
// exists here, so a verified decode always fails with 10. False with the
// JSON reader's error in *error: 9 for text that is not such a signature.
bool WebSignature_Decode(void* target, CertStore* store, std::string_view text, bool verify, int* error);
