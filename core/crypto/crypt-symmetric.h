// A symmetric cipher driven through a constant function table, so that a
// stream can encipher with whichever cipher its owner binds.
//
// A handle is used by one thread at a time. The ciphers of this system work
// in place: callers pass a null input and length 0 and the cipher transforms
// `out` (see core/crypto/rc4.h).
#pragma once

#include <cstdint>

struct CryptSymmetricInterface {
  const char* name;
  uint64_t reserved;  // 0; read by nothing
  void* (*Create)();
  // Frees the state and clears the pointer.
  void (*Delete)(void** state);
  bool (*SetMode)(void* state, int mode);
  bool (*SetEncryptKey)(void* state, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length);
  bool (*SetDecryptKey)(void* state, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length);
  bool (*Encrypt)(void* state, const uint8_t* in, int32_t in_length, uint8_t* out, int32_t out_length);
  // Optional.
  bool (*EncryptFinal)(void* state, uint8_t* out, int32_t out_length, const uint8_t* tag, int32_t tag_length);
  bool (*Decrypt)(void* state, const uint8_t* in, int32_t in_length, uint8_t* out, int32_t out_length);
  // Optional.
  bool (*DecryptFinal)(void* state, uint8_t* out, int32_t out_length, const uint8_t* tag, int32_t tag_length);
};

// A reference-counted handle (released with Class_Release) with no cipher.
struct CryptSymmetric;

CryptSymmetric* CryptSymmetric_Create();
// Binds a cipher table: deletes the current cipher state with the old
// table and creates a new one with the new table, in its default mode. True.
// A null table or a missing mandatory slot stops the process.
bool CryptSymmetric_Reset(CryptSymmetric* crypt, const CryptSymmetricInterface* crypt_interface);
// Each forwards to the bound table's slot and answers its result; fatal
// without a bound table.
bool CryptSymmetric_SetEncryptKey(CryptSymmetric* crypt, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                                  int32_t iv_length);
bool CryptSymmetric_SetDecryptKey(CryptSymmetric* crypt, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                                  int32_t iv_length);
bool CryptSymmetric_Encrypt(CryptSymmetric* crypt, const uint8_t* in, int32_t in_length, uint8_t* out,
                            int32_t out_length);
bool CryptSymmetric_Decrypt(CryptSymmetric* crypt, const uint8_t* in, int32_t in_length, uint8_t* out,
                            int32_t out_length);
