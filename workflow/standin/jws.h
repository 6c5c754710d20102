// Signed JSON documents as tasks read them. The signature code is not part
// of the system yet: every signed decode fails with the JSON error
// "DecodeSignature", so a document that must be signed is refused.
#pragma once

// Decodes a compact JSON Web Signature into target; false with the JSON
// reader's error code in *error on failure.
bool JWS_DecodeForTask(const char* text, int length, void* target, bool required, int* error);
