// Byte searches, a copy past the caches and cryptographically strong random
// bytes. The allocator itself is in core/core.h.
#pragma once

#include <cstddef>
#include <cstdint>

// First position where the whole pattern lies inside the data. `*found` is
// null when there is none; a data length of 0 or less finds nothing.
bool Memory_FindPattern(const uint8_t* data, int data_length, const uint8_t* pattern,
                        size_t pattern_length, const uint8_t** found);
bool Memory_FindByte(const uint8_t* data, size_t length, uint8_t value, uint8_t** found);
bool Memory_FindLastByte(const uint8_t* data, int length, uint8_t value, uint8_t** found);
// Copies `length` bytes like memcpy (the ranges must not overlap), writing
// the destination past the processor's caches where the processor can: for
// bytes that another thread reads next, so that the copying thread neither
// waits for the destination's lines to leave the reader's cache nor fills
// its own with them. Every byte is visible to a thread that synchronises
// with this one afterwards (a mutex, an atomic with acquire and release).
void Memory_CopyUncached(void* destination, const void* source, size_t length);
// Fills the buffer with cryptographically strong random bytes.
bool Memory_CryptFill(uint8_t* buffer, size_t length);
