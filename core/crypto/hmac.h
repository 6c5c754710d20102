// Keyed digests (HMAC) over the MD5, SHA-1 and SHA-2 digest tables, and
// password-based key derivation (PBKDF2 with HMAC-SHA1).
//
// Every function may run on any thread at the same time. Failures give false
// or empty text and log nothing; null buffers with a non-zero length stop the
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "core/crypto/hash.h"

// The HMAC of `data` keyed with `key` for one of kMD5HashInterface,
// kSHA1HashInterface, kSHA256HashInterface, kSHA384HashInterface and
// kSHA512HashInterface, written to `out` (exactly the digest size). False for
// any other table (CRC has no HMAC) and when `capacity` is below the digest
// size. Keys longer than the algorithm's block are hashed first.
bool HMAC_QuickDigest(const HashInterface* hash_interface, const uint8_t* data, size_t data_length,
                      const uint8_t* key, size_t key_length, uint8_t* out, size_t capacity);
// The same as lowercase hexadecimal; empty on failure.
std::string HMAC_QuickString(const HashInterface* hash_interface, const uint8_t* text, size_t text_length,
                             const uint8_t* key, size_t key_length);

// Macro provider of the string expansion for keys beginning with "hmac" (any
// case): {hmacSHA256:KEY,MESSAGE} and {hmac:SHA256,KEY,MESSAGE} write the HMAC
// of MESSAGE (which may hold further commas) keyed with KEY in hexadecimal.
// Such a key is always handled: an unknown algorithm or a missing comma
// writes nothing. Other keys and an empty argument are not handled.
bool HMAC_ExpandKey(const char* key, const char* argument, std::ostream& out);

// PBKDF2 with HMAC-SHA1: fills `key_length` bytes (at most 65535) of `key`.
// False for a longer key, zero iterations or a library failure.
bool HMACSHA1_DeriveKey(const uint8_t* password, size_t password_length, const uint8_t* salt,
                        size_t salt_length, uint32_t iterations, uint8_t* key, size_t key_length);
