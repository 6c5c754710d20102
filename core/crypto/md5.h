// The MD5 message digest (RFC 1321): begin, feed any number of times, finish.
//
// MD5 is kept for names and checksums where the format asks for it; it is no
// protection against a party that chooses the input.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMD5DigestSize = 16;
constexpr size_t kMD5BlockSize = 64;

struct MD5Context {
  uint32_t state[4];
  uint64_t length;                // bytes fed so far
  uint8_t buffer[kMD5BlockSize];  // the unfinished block; length % 64 bytes used
};

// Starts a new digest.
void MD5_Begin(MD5Context* context);
// Feeds `length` bytes; `data` may be null only when `length` is 0.
void MD5_Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest of everything fed since MD5_Begin. The context
// must be begun again before it is fed further.
void MD5_Final(MD5Context* context, uint8_t digest[kMD5DigestSize]);
