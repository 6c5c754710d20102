// Signed JSON documents, until the signature code is part of the system:
// nothing verifies. A decode that must verify fails (for tasks with the
// JSON error "DecodeSignature"), so a document that must be signed is
// refused.
#pragma once

struct CertStoreInterface;

// Decodes a compact JSON Web Signature into target; false with the JSON
// reader's error code in *error on failure.
bool JWS_DecodeForTask(const char* text, int length, void* target, CertStoreInterface* store, bool required,
                       int* error);
// Decodes a compact JSON Web Signature into the Dictionary `target`,
// verified against `store` when `verify` is set (no claims checks). Records
// "JWS.Decode"; false.
bool JWS_Decode(void* target, CertStoreInterface* store, const char* text, int length, bool verify);
