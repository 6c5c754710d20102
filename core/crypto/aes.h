// AES decryption in ECB, CBC (both without padding) and GCM mode, in place.
//
// There is no encryption. A handle is used by one thread at a time. In GCM
// mode the bytes that AES_Decrypt gives back are not authenticated until
// AES_DecryptFinal has checked the tag: a false answer there means the whole
// message must be thrown away.
#pragma once

#include <cstdint>

constexpr int kAESModeECB = 0;
constexpr int kAESModeCBC = 1;
constexpr int kAESModeGCM = 2;
constexpr int32_t AES_BLOCKSIZE = 16;

struct AES;

// A new handle in ECB mode, without a key.
AES* AES_Create();
// Frees the handle and clears the pointer; true.
bool AES_Delete(AES** aes);
// kAESModeECB, kAESModeCBC or kAESModeGCM for the next key; false and no
// change for any other value.
bool AES_SetMode(AES* aes, int mode);
// A 16, 24 or 32-byte key starts a message. CBC needs a 16-byte IV, GCM an IV
// of at least one byte (12 is the usual length); ECB ignores it. False for
// other lengths.
bool AES_SetDecryptKey(AES* aes, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length);
// Deciphers `length` bytes of `buffer` in place; `aad` is the additional
// authenticated data of GCM (ignored in the other modes), given before the
// first ciphertext. ECB and CBC need a multiple of 16 bytes (else an ERROR
// line and false); GCM takes any length. False without a key. A null buffer
// stops the process.
bool AES_Decrypt(AES* aes, const uint8_t* aad, int32_t aad_length, uint8_t* buffer, int32_t length);
// Deciphers the last `length` bytes in place and ends the message; in GCM it
// checks `tag` (1 to 16 bytes) and answers false when it does not match. A
// new message needs AES_SetDecryptKey.
bool AES_DecryptFinal(AES* aes, uint8_t* buffer, int32_t length, const uint8_t* tag, int32_t tag_length);
