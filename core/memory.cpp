/*
 * Heap blocks come straight from calloc or malloc, and a failed allocation is reported through
 * Debug_AbortInt.
 */
#include <cstdlib>

#include "core/core.h"

void* Memory_AllocInt(size_t size, int flags, const char* file, int line, const void* caller) {
  // Zero becomes 1, because malloc(0) may return null without having failed.
  void* block = (flags & kMemoryZeroFill) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
  if (block == nullptr) Debug_AbortInt(file, line, "No memory available (%zu / %zu)", size, size);
  return block;
}

void Memory_FreeInt(void* block, const char* file, int line) { free(block); }

bool Memory_Check(const char* label) { return false; }
