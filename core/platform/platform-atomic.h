// Compare-and-swap on aligned words, usable from any thread (full barrier).
#pragma once

#include <cstdint>

// When *value equals `expected` it becomes `new_value`, in one sequentially
// consistent atomic step; returns the value found either way. Read a word
// atomically with new value 0 and expected 0. Fatal for a target not aligned
// to 4 bytes.
int32_t Platform_CAS(volatile int32_t* value, int32_t new_value, int32_t expected);
// The same on a pointer; fatal for a target not aligned to pointer size.
void* Platform_CASPointer(void* volatile* pointer, void* new_value, void* expected);
