// The RC4 stream cipher, the "RC4" table of CryptSymmetric.
//
// One continuous key stream per state: each call continues where the last
// one stopped, so a connection keeps one state per direction. Enciphering and
// deciphering are the same operation, always in place on `out`. RC4 is kept
// for the peer protocol that uses it; it gives no integrity.
#pragma once

#include <cstdint>

#include "core/crypto/crypt-symmetric.h"

extern const CryptSymmetricInterface kRC4Interface;

// A new state: identity permutation, no key.
void* RC4_Create();
// Frees the state and clears the pointer.
void RC4_Delete(void** state);
// True for mode 0, the only one; no effect.
bool RC4_SetMode(void* state, int mode);
// Both run the key schedule and restart the stream; the IV is not used. An
// empty key is refused (false, state unchanged); a key longer than 256 bytes
// acts as its first 256 bytes. A null key stops the process.
bool RC4_SetEncryptKey(void* state, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length);
bool RC4_SetDecryptKey(void* state, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length);
// XOR the next `out_length` key-stream bytes into `out`; the input arguments
// are not used. True. A null `out` stops the process.
bool RC4_Encrypt(void* state, const uint8_t* in, int32_t in_length, uint8_t* out, int32_t out_length);
bool RC4_Decrypt(void* state, const uint8_t* in, int32_t in_length, uint8_t* out, int32_t out_length);
// The same transformation of `out`; the tag arguments are not used.
bool RC4_EncryptFinal(void* state, uint8_t* out, int32_t out_length, const uint8_t* tag, int32_t tag_length);
bool RC4_DecryptFinal(void* state, uint8_t* out, int32_t out_length, const uint8_t* tag, int32_t tag_length);
