// SHA-1 and SHA-2 contexts behind the SHA digest tables (core/crypto/hash.h), for
// modules that build on the SHA steps directly (HMAC).
#pragma once

#include <cstddef>
#include <cstdint>

// A new context with no algorithm selected.
void* SHA_Create();
// Frees the context and clears the pointer; true.
bool SHA_Delete(void** context);
// 20 SHA-1, 32 SHA-256, 48 SHA-384, 64 SHA-512: selects and starts that
// algorithm. Any other size stops the process.
bool SHA_SetHashSize(void* context, size_t size);
// Starts the selected algorithm again; false when none is selected.
bool SHA_Reset(void* context);
// False for more than 0x7fffffff bytes at once, without a started algorithm
// and on a finished context.
bool SHA_Process(void* context, const uint8_t* bytes, size_t length);
// Writes the digest and finishes the context; false when `capacity` is below
// the digest size or the context is not running.
bool SHA_GetDigest(void* context, uint8_t* out, size_t capacity);
