// A Stream over a base stream that enciphers every byte written through it
// and deciphers every byte read through it with a byte-for-byte symmetric
// cipher bound by its CryptSymmetricInterface table (the peer connection
// binds kRC4Interface). It adds no framing, padding or integrity data: the
// base carries exactly as many bytes as pass through.
//
// One cipher state runs over everything the stream moves, so both ends must
// process the same bytes in the same order. RC4 keeps one key stream per
// state: a CryptStream serves one direction, reading or writing, not both.
// The state survives a change of base stream, and Seek moves the base only,
// never the cipher's position.
//
// Writing copies the bytes into a scratch buffer kept between writes and
// enciphers them there, leaving the caller's bytes as they are; reading
// deciphers in the caller's buffer. Since the key stream has run over all n
// bytes of a write, the write hands all of them to the base, asking again
// after a short base write. When the base refuses bytes (false, or nothing
// taken), the stream records an error (the base's, else EIO + 100000) and
// every later write fails with a count of 0: the peer could not decipher
// what would follow the gap.
//
// The other slots (Seek, Flush, Tell, Length, IsOpen, Close) forward to the
// base and answer false without one; Peek is not supported. One thread at a
// time.
//
// Fatal: a null object or out-parameter ("Pointer is NULL"), an object of
// another class ("Class mismatch pointer ..."), and setting a key or moving
// bytes before CryptStream_Reset has bound a cipher.
#pragma once

#include <cstdint>

#include "core/crypto/crypt-symmetric.h"
#include "core/streams/stream.h"

constexpr unsigned kCryptStreamClassTag = 0x6473f75b;

struct CryptStream;

// No cipher bound, empty scratch buffer, no base stream.
CryptStream* CryptStream_Create();
// Frees the cipher, the scratch buffer and the object and clears *stream.
// The base stream is neither closed nor released. Fatal for a null location.
void CryptStream_Delete(CryptStream** stream);
// Binds the cipher table with a fresh state, discarding the previous state
// and its keys; a new key must be set before bytes flow. True.
bool CryptStream_Reset(CryptStream* stream, const CryptSymmetricInterface* crypt_interface);
// Key the writing or the reading direction; the key and vector are handed to
// the cipher unchanged and not kept. The cipher's result.
bool CryptStream_SetEncryptKey(CryptStream* stream, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                               int32_t iv_length);
bool CryptStream_SetDecryptKey(CryptStream* stream, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                               int32_t iv_length);
// The stream that carries the ciphertext; not owned.
bool CryptStream_SetBaseStreamHandle(CryptStream* stream, Stream* base);
// All reading and writing goes through this Stream.
Stream* CryptStream_GetStreamHandle(CryptStream* stream);
